/*
 * Builds the host name list afresh on each call, from gethostname and then from the entries of
 * getifaddrs that carry an IPv4 or IPv6 address. Each address gets an identifier hashed from the
 * machine id and its interface name, so all addresses of one interface share it, and it stays the
 * same between calls while both inputs do. When either system call fails, system_error is thrown
 * and no partial list is returned.
 */
#include "platform/LinuxHostNameSource.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace pellix::platform {
namespace {

// The namespace of the network identifiers, a fixed random UUID of this agent.
constexpr std::array<std::uint8_t, 16> kNetworkNamespace = {
    0x6e, 0x2b, 0x93, 0x1c, 0x45, 0xd7, 0x4f, 0x0a, 0x9b, 0x31, 0x58, 0xe4, 0xc2, 0x7d, 0x10, 0xa6};

// A name-based UUID (version 5) of the machine id and the interface name.
Guid NetworkId(const std::string& machineId, const std::string& interfaceName) {
  // For machine id "ab" and interface "eth0" the hash input is the 16 namespace bytes followed by
  // "ab/eth0". Changing this layout changes every identifier.
  const std::string name = machineId + "/" + interfaceName;
  std::string input(kNetworkNamespace.begin(), kNetworkNamespace.end());
  input += name;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  Guid id;
  // SHA-1 yields 20 bytes, of which the last four are dropped.
  std::memcpy(id.bytes.data(), digest, id.bytes.size());
  // Version and variant bits replace part of the hash: 0xAB in byte 6 becomes 0x5B, and 0xFF in
  // byte 8 becomes 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The call is not given the last byte, which stays zero and ends the string even if the name
  // fills the rest.
  if (::gethostname(name, sizeof name - 1) != 0) {
    throw std::system_error(errno, std::system_category());
  }
  return name;
}

// Needs a non-null ifa_addr, which the caller checks. Other address families, such as the
// link-layer entries getifaddrs also lists, give no host name.
std::optional<NetworkHostName> AddressHostName(const ifaddrs& entry, const std::string& machineId) {
  char text[INET6_ADDRSTRLEN] = {};
  NetworkHostName host;
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    host.Type = HostNameType::Ipv4;
  } else if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
    host.Type = HostNameType::Ipv6;
  } else {
    return std::nullopt;
  }
  host.DisplayName = text;
  host.CanonicalName = text;
  host.NetworkId = NetworkId(machineId, entry.ifa_name);
  return host;
}

}  // namespace

LinuxHostNameSource::LinuxHostNameSource(std::filesystem::path machineIdFile)
    : mMachineIdFile(std::move(machineIdFile)) {}

std::vector<NetworkHostName> LinuxHostNameSource::GetHostNames() const {
  std::string machineId;
  // Takes the first word only, so the file's newline stays out of the hash.
  std::ifstream(mMachineIdFile) >> machineId;
  const std::string computer = ComputerName();
  std::vector<NetworkHostName> hosts{{computer, computer, HostNameType::DomainName, std::nullopt}};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    throw std::system_error(errno, std::system_category());
  }
  // Owns the list from here on, so it is freed even when building a host name throws.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs lists an interface without an address with a null pointer, which AddressHostName
    // would dereference.
    if (entry->ifa_addr == nullptr) {
      continue;
    }
    if (auto host = AddressHostName(*entry, machineId)) {
      hosts.push_back(std::move(*host));
    }
  }
  return hosts;
}

}  // namespace pellix::platform
