/*
 * Works out how well one interface is connected by reading small text files under the two root
 * paths. ConnectedProfileLevel asks IsUp, then HasAddress, and only when both hold does
 * HasDefaultRoute choose between the two levels. Nothing is cached, so a call reads the files
 * afresh and the state may change between two reads. A file that can't be opened reads as empty
 * and so counts as link down, no address or no route, not as an error.
 */
#include "platform/WiFiAdapter.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace pellix::platform {
namespace {

// Extraction with >> drops the newline that ends the file, so the result can be compared directly
// with "up" or "1".
std::string FirstWord(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// The whitespace-separated fields of every line after the header.
std::vector<std::vector<std::string>> Table(const std::filesystem::path& file, bool header) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  if (header) {
    std::getline(in, line);
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) {
      row.push_back(field);
    }
    // Blank lines are dropped, so callers may use row.back() without checking for an empty row.
    if (!row.empty()) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
constexpr std::size_t kRouteIface = 0;
constexpr std::size_t kRouteDestination = 1;
constexpr std::size_t kRouteMask = 7;
// /proc/net/ipv6_route: destination, prefix length, ..., device last.
constexpr std::size_t kRoute6Destination = 0;
constexpr std::size_t kRoute6Prefix = 1;
// The device is found with row.back(), which is right only when the row has exactly this many
// fields.
constexpr std::size_t kRoute6Fields = 10;
// /proc/net/if_inet6: address, index, prefix length, scope, flags, device.
constexpr std::size_t kInet6Fields = 6;

}  // namespace

WiFiAdapter::WiFiAdapter(std::string id, std::filesystem::path sysRoot,
                         std::filesystem::path procRoot)
    : mId(std::move(id)), mSysRoot(std::move(sysRoot)), mProcRoot(std::move(procRoot)) {}

std::optional<NetworkConnectivityLevel> WiFiAdapter::ConnectedProfileLevel() const {
  if (!IsUp() || !HasAddress()) {
    return std::nullopt;
  }
  return HasDefaultRoute() ? NetworkConnectivityLevel::InternetAccess
                           : NetworkConnectivityLevel::LocalAccess;
}

bool WiFiAdapter::IsUp() const {
  const std::filesystem::path device = mSysRoot / "class" / "net" / mId;
  return FirstWord(device / "operstate") == "up" && FirstWord(device / "carrier") == "1";
}

// An IPv4 address shows as the route to its subnet, an IPv6 one in if_inet6.
bool WiFiAdapter::HasAddress() const {
  for (const auto& row : Table(mProcRoot / "net" / "route", true)) {
    if (row.size() > kRouteIface && row[kRouteIface] == mId) {
      return true;
    }
  }
  for (const auto& row : Table(mProcRoot / "net" / "if_inet6", false)) {
    if (row.size() == kInet6Fields && row.back() == mId) {
      return true;
    }
  }
  return false;
}

bool WiFiAdapter::HasDefaultRoute() const {
  for (const auto& row : Table(mProcRoot / "net" / "route", true)) {
    if (row.size() > kRouteMask && row[kRouteIface] == mId &&
        row[kRouteDestination] == "00000000" && row[kRouteMask] == "00000000") {
      return true;
    }
  }
  for (const auto& row : Table(mProcRoot / "net" / "ipv6_route", false)) {
    // The prefix length is written as two hex digits, so "00" with 32 zero digits of address is
    // ::/0.
    if (row.size() == kRoute6Fields && row.back() == mId && row[kRoute6Prefix] == "00" &&
        row[kRoute6Destination] == std::string(32, '0')) {
      return true;
    }
  }
  return false;
}

}  // namespace pellix::platform
