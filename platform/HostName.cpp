/*
 * Admits a text by its syntax alone, without any lookup: it must parse as an address literal or
 * split into well-formed DNS labels. The constructor tries both, so later callers need not check
 * again, except that ParseIPv4 is narrower and throws for DNS names and IPv6 literals.
 */
#include "platform/HostName.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace pellix::platform {
namespace {

bool IsAddressLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  // Taking each character as unsigned char matters, because isalnum is undefined for negative
  // values other than EOF.
  return std::all_of(label.begin(), label.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

// Host names as DNS knows them: dot-separated labels, one optional trailing dot.
bool IsDnsName(std::string_view text) {
  if (!text.empty() && text.back() == '.') {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 253) {
    return false;
  }
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // The last label has no dot after it and runs to the end. "a..b" fails on the empty label
    // between its dots, while "a.b." lost its final dot above and passes.
    if (!IsLabel(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

HostName::HostName(std::string rawName) : mRawName(std::move(rawName)) {
  if (!IsAddressLiteral(mRawName) && !IsDnsName(mRawName)) {
    throw std::invalid_argument("The hostname is invalid.");
  }
}

asio::ip::address_v4 HostName::ParseIPv4() const {
  in_addr address{};
  if (inet_pton(AF_INET, mRawName.c_str(), &address) != 1) {
    throw std::invalid_argument("An invalid IP address was specified.");
  }
  // inet_pton stores the address in network byte order, but address_v4 takes its number in host
  // order.
  return asio::ip::address_v4(ntohl(address.s_addr));
}

}  // namespace pellix::platform
