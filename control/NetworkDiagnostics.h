#pragma once

#include <asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>

#include "platform/HardwareIdentification.h"
#include "platform/HostNameSource.h"
#include "platform/WiFiAdapter.h"
#include "platform/WiFiAdapters.h"

namespace pellix::control {

// The diagnostic steps that both generations of the control connection share;
// each manager wraps them in its own texts and error handling.
struct NetworkDiagnostics {
  using Post = std::function<void(const std::string&)>;

  // Finds and opens the first Wi-Fi adapter, hands it to keep, then posts its
  // connectivity. Throws with the probe's messages.
  static void ProbeFirstAdapter(
      const platform::WiFiAdapters& adapters,
      const std::function<void(std::shared_ptr<platform::WiFiAdapter>)>& keep, const Post& status);
  // Posts "ID: " for every host name with IP information and returns the
  // address of the last of them. Throws when there is none or it does not parse.
  static asio::ip::address LastIPAddress(const platform::HostNameSource& source,
                                         const Post& status);
  // The token as upper-case hexadecimal digit pairs without separator; throws
  // without a token.
  static std::string HardwareId(const platform::HardwareIdentification& identification);
};

}  // namespace pellix::control
