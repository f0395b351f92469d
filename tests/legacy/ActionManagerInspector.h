/*
 * Lets tests set a manager's last key and read the WiFi adapter it keeps, straight from its own
 * members.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "legacy/ActionManager.h"

namespace pellix::legacy {

class ActionManagerInspector {
 public:
  static void LastKey(ActionManager& manager, std::int32_t key) { manager.mLastKey = key; }
  static std::shared_ptr<platform::WiFiAdapter> WiFiAdapter(const ActionManager& manager) {
    return manager.mWiFiAdapter.load();
  }
};

}  // namespace pellix::legacy
