#pragma once

#include <asio/ip/address.hpp>
#include <functional>
#include <future>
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
  using Keep = std::function<void(std::shared_ptr<platform::WiFiAdapter>)>;

  // Finds and opens the first Wi-Fi adapter, hands it to keep, then posts its
  // connectivity. Throws with the probe's messages.
  static void ProbeFirstAdapter(const platform::WiFiAdapters& adapters, const Keep& keep,
                                const Post& status);
  // Runs that probe on a thread of its own and posts its failure as
  // "Exception: " and the message. The future completes when the probe has
  // ended; dropping it waits for nothing. keep and status are called on the
  // probe's thread, so they must hold their owner only weakly.
  static std::future<void> StartProbe(std::shared_ptr<const platform::WiFiAdapters> adapters,
                                      Keep keep, Post status);
  // Posts "ID: " for every host name with IP information and returns the
  // address of the last of them. Throws when there is none or it does not parse.
  static asio::ip::address LastIPAddress(const platform::HostNameSource& source,
                                         const Post& status);
  // The token as upper-case hexadecimal digit pairs without separator; throws
  // without a token.
  static std::string HardwareId(const platform::HardwareIdentification& identification);
};

}  // namespace pellix::control
