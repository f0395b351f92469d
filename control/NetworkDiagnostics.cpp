/*
 * Asks the platform for the Wi-Fi state, the host names and a hardware token, and turns each
 * answer into status text, a return value or an exception. The functions keep no state between
 * calls; what they find travels through the keep and status callbacks or the result. StartProbe
 * runs ProbeFirstAdapter on a thread of its own and turns its exceptions into text, while a direct
 * caller of the other functions has to catch them.
 */
#include "control/NetworkDiagnostics.h"

#include <stdexcept>
#include <thread>
#include <vector>

namespace pellix::control {

void NetworkDiagnostics::ProbeFirstAdapter(const platform::WiFiAdapters& adapters, const Keep& keep,
                                           const Post& status) {
  if (adapters.RequestAccess() != platform::WiFiAccessStatus::Allowed) {
    throw std::runtime_error("WiFiAccessStatus not allowed");
  }
  const std::vector<std::string> found = adapters.FindAll();
  if (found.empty()) {
    throw std::runtime_error("WiFi Adapter not found.");
  }
  const std::shared_ptr<platform::WiFiAdapter> adapter = adapters.FromId(found.front());
  // Handed over before the connectivity is read, so an adapter without a connected profile is
  // still kept although the probe then throws.
  keep(adapter);
  const auto level = adapter->ConnectedProfileLevel();
  if (!level) {
    throw std::runtime_error("Object reference not set to an instance of an object.");
  }
  status("Connectivity: " + platform::NetworkConnectivityLevelName(*level));
}

std::future<void> NetworkDiagnostics::StartProbe(
    std::shared_ptr<const platform::WiFiAdapters> adapters, Keep keep, Post status) {
  std::promise<void> ended;
  std::future<void> result = ended.get_future();
  std::thread([adapters = std::move(adapters), keep = std::move(keep), status = std::move(status),
               ended = std::move(ended)]() mutable {
    try {
      try {
        ProbeFirstAdapter(*adapters, keep, status);
      } catch (const std::exception& failure) {
        status(std::string("Exception: ") + failure.what());
      }
    } catch (...) {
      // A handler of the status text failed; nothing may leave this thread.
    }
    // Reached after success and failure alike, so a waiter is always released; the future carries
    // no exception, and the outcome is only in the posted text.
    ended.set_value();
  }).detach();
  return result;
}

asio::ip::address NetworkDiagnostics::LastIPAddress(const platform::HostNameSource& source,
                                                    const Post& status) {
  std::vector<std::string> names;
  for (const platform::NetworkHostName& host : source.GetHostNames()) {
    // A name without IP information adds nothing and says nothing.
    if (!host.NetworkId) {
      continue;
    }
    status("ID: " + host.NetworkId->ToString());
    names.push_back(host.DisplayName);
  }
  if (names.empty()) {
    throw std::out_of_range(
        "Index was out of range. Must be non-negative and less than the size of the collection.");
  }
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(names.back(), error);
  if (error) {
    throw std::invalid_argument("An invalid IP address was specified.");
  }
  return address;
}

std::string NetworkDiagnostics::HardwareId(const platform::HardwareIdentification& identification) {
  if (!identification.IsPresent()) {
    throw std::runtime_error("NO API FOR DEVICE ID PRESENT!");
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : identification.GetPackageSpecificToken()) {
    // High half first: the byte 0x3F becomes "3F", and 0x05 keeps its leading zero as "05".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace pellix::control
