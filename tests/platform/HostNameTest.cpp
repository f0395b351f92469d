/*
 * Checks which texts a HostName accepts and which of the accepted ones it can turn into an IPv4
 * address. Refusal shows as std::invalid_argument at either step, from the constructor or from
 * ParseIPv4.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/HostName.h"

namespace pellix::platform {
namespace {

// ipv4 is read only where accepted is true, since a refused text leaves no object to parse.
struct HostCase {
  const char* text;
  bool accepted;
  bool ipv4;
};

TEST(HostNameTest, RefusesEmptyAndMalformedTextsAndParsesOnlyDottedQuads) {
  const HostCase cases[] = {
      {"127.0.0.1", true, true},
      {"255.255.255.255", true, true},
      {"localhost", true, false},
      {"test-server.localhost", true, false},
      {"server.", true, false},
      {"::1", true, false},
      {"", false, false},
      {"has space", false, false},
      {"bad..dots", false, false},
      {"-leading", false, false},
      {"under/slash", false, false},
      {"127.0.0.1:11005", false, false},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.accepted) {
      EXPECT_THROW(HostName{c.text}, std::invalid_argument);
      continue;
    }
    const HostName host{c.text};
    EXPECT_EQ(host.RawName(), c.text);
    if (c.ipv4) {
      // Printing the address back must give the same text, so a parse that altered a part would
      // show.
      EXPECT_EQ(host.ParseIPv4().to_string(), c.text);
    } else {
      EXPECT_THROW(host.ParseIPv4(), std::invalid_argument);
    }
  }
}

TEST(HostNameTest, ShortOrOctalLookingAddressesAreNotIPv4) {
  for (const char* text : {"127.1", "1.2.3", "256.1.1.1", "1.2.3.4.5"}) {
    SCOPED_TRACE(text);
    try {
      EXPECT_THROW(HostName{text}.ParseIPv4(), std::invalid_argument);
    } catch (const std::invalid_argument&) {
      // Refused as a host name already: just as good.
    }
  }
}

}  // namespace
}  // namespace pellix::platform
