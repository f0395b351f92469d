#pragma once

#include <memory>

#include "control/ActionManager2.h"

namespace pellix::control {

// What the Wi-Fi probe kept.
class ActionManager2Inspector {
 public:
  static std::shared_ptr<platform::WiFiAdapter> WiFiAdapter(const ActionManager2& manager) {
    return manager.mWiFiAdapter.load();
  }
};

}  // namespace pellix::control
