#pragma once

#include <cstdint>

#include "ui/LocalSettings.h"

namespace pellix::ui::testing {

// Points the store at a test server on 127.0.0.1 before any page can connect.
inline void UseLocalServer(std::uint16_t port) {
  LocalSettings store;
  store.SetText(LocalSettings::KEY_ADDRESS, "127.0.0.1");
  store.SetInt32(LocalSettings::KEY_PORT, port);
}

}  // namespace pellix::ui::testing
