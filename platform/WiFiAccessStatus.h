#pragma once

namespace pellix::platform {

// The answer to a request for access to the Wi-Fi adapters; only Allowed passes.
enum class WiFiAccessStatus { Unspecified, Allowed, DeniedByUser, DeniedBySystem };

}  // namespace pellix::platform
