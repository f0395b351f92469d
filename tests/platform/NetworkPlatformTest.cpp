/*
 * Checks the platform's view of the machine: Wi-Fi adapters and their connectivity, GUID text, the
 * hardware token and the host name list. The adapter tests write a FakeNetworkTree and pass its
 * two roots to WiFiAdapters, so they do not depend on the real network. The token tests write a
 * machine id into a temporary folder that the fixture makes and removes around each test. The host
 * name test alone reads the real machine, and so asserts little beyond the loopback interface.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeNetworkTree.h"
#include "platform/Guid.h"
#include "platform/HardwareIdentification.h"
#include "platform/LinuxHostNameSource.h"
#include "platform/WiFiAdapters.h"

namespace pellix::platform {
namespace {

using testing::FakeNetworkTree;
using Level = std::optional<NetworkConnectivityLevel>;

TEST(WiFiAdaptersTest, AccessAndAdaptersComeFromTheTree) {
  FakeNetworkTree tree;
  // The tree has no sys/class/net yet, which must read as access denied.
  EXPECT_EQ(WiFiAdapters(tree.Sys(), tree.Proc()).RequestAccess(),
            WiFiAccessStatus::DeniedBySystem);
  tree.Interfaces();
  tree.Interface("eth0", "", "up", "1");
  tree.Interface("wlp3s0", "phy80211", "up", "1");
  tree.Interface("wlan1", "wireless", "down", "0");
  const WiFiAdapters adapters(tree.Sys(), tree.Proc());
  EXPECT_EQ(adapters.RequestAccess(), WiFiAccessStatus::Allowed);
  // wlan1 is listed although it is down, eth0 is left out as it has no wireless entry, and the
  // order is by name, not by creation.
  EXPECT_EQ(adapters.FindAll(), (std::vector<std::string>{"wlan1", "wlp3s0"}));
  EXPECT_EQ(adapters.FromId("wlan1")->Id(), "wlan1");
  // The last two lead to folders that do exist, sys/class/net itself and sys/class, so a bare
  // check for existence would not refuse them.
  for (const char* bad : {"nope", "../net", ".."}) {
    EXPECT_THROW(adapters.FromId(bad), std::invalid_argument) << bad;
  }
}

// The four flags choose which table rows are written for wlan0; an empty level means that no
// connected profile is expected.
struct ProfileCase {
  const char* name;
  const char* operstate;
  const char* carrier;
  bool subnetRoute;
  bool inet6;
  bool defaultRoute;
  bool defaultRoute6;
  Level level;
};

TEST(WiFiAdapterTest, ConnectedProfileFollowsStateAddressAndDefaultRoute) {
  // The state comes first: a down interface has no profile even with a subnet and a default route.
  // An up one also needs carrier and an address, where an IPv4 subnet route or an IPv6 address
  // will do. A default route of either family then raises LocalAccess to InternetAccess.
  const ProfileCase cases[] = {
      {"Down", "down", "0", true, false, true, false, std::nullopt},
      {"UpWithoutCarrier", "up", "0", true, false, false, false, std::nullopt},
      {"UpWithoutAddress", "up", "1", false, false, false, false, std::nullopt},
      {"UpWithoutDefaultRoute", "up", "1", true, false, false, false,
       NetworkConnectivityLevel::LocalAccess},
      {"UpWithIPv6Only", "up", "1", false, true, false, false,
       NetworkConnectivityLevel::LocalAccess},
      {"UpWithDefaultRoute", "up", "1", true, false, true, false,
       NetworkConnectivityLevel::InternetAccess},
      {"UpWithIPv6DefaultRoute", "up", "1", false, true, false, true,
       NetworkConnectivityLevel::InternetAccess},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are only ever appended to a tree, so each case needs a new one to be free of the routes
    // of the case before.
    FakeNetworkTree tree;
    tree.Interfaces();
    tree.Interface("wlan0", "wireless", c.operstate, c.carrier);
    tree.Interface("eth0", "", "up", "1");
    // The wired interface's default route says nothing about the adapter.
    tree.Route("eth0", "00000000", "00000000");
    tree.DefaultRoute6("eth0");
    if (c.subnetRoute) {
      tree.Route("wlan0", "0001A8C0", "00FFFFFF");
    }
    if (c.inet6) {
      tree.Inet6("wlan0");
    }
    if (c.defaultRoute) {
      tree.Route("wlan0", "00000000", "00000000");
    }
    if (c.defaultRoute6) {
      tree.DefaultRoute6("wlan0");
    }
    EXPECT_EQ(WiFiAdapters(tree.Sys(), tree.Proc()).FromId("wlan0")->ConnectedProfileLevel(),
              c.level);
  }
}

TEST(NetworkConnectivityLevelTest, NamesAreTheMemberNames) {
  EXPECT_EQ(NetworkConnectivityLevelName(NetworkConnectivityLevel::None), "None");
  EXPECT_EQ(NetworkConnectivityLevelName(NetworkConnectivityLevel::LocalAccess), "LocalAccess");
  EXPECT_EQ(NetworkConnectivityLevelName(NetworkConnectivityLevel::ConstrainedInternetAccess),
            "ConstrainedInternetAccess");
  EXPECT_EQ(NetworkConnectivityLevelName(NetworkConnectivityLevel::InternetAccess),
            "InternetAccess");
}

TEST(GuidTest, PrintsHexadecimalGroupsOf8_4_4_4_12) {
  Guid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // 17 is hexadecimal 11, so byte i prints as its own digit twice, 10 as aa and 15 as ff, and a
    // byte out of place shows in the text.
    id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  }
  EXPECT_EQ(id.ToString(), "00112233-4455-6677-8899-aabbccddeeff");
}

class HardwareIdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Each call overwrites the same file, so an earlier text is gone once the next one is written.
  std::filesystem::path MachineId(const std::string& text) {
    const auto file = folder / "machine-id";
    std::ofstream(file) << text;
    return file;
  }
  // The process id keeps test processes running side by side apart; tests within one process reuse
  // the name in turn.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pellix-hwid-" + std::to_string(::getpid()));
};

TEST_F(HardwareIdentificationTest, TokenIsTheAppSpecificIdOfTheMachineId) {
  // As systemd derives it: HMAC-SHA256 keyed by the machine id over the
  // application id, first 16 bytes, marked as a version 4 UUID.
  const HardwareIdentification identification(MachineId("0123456789abcdef0123456789abcdef\n"));
  ASSERT_TRUE(identification.IsPresent());
  // The marks can be seen in the seventh byte, 0x47, whose high digit is the version 4, and in the
  // ninth, 0xB6, whose top two bits are 10.
  const std::vector<std::uint8_t> expected = {0x8F, 0x64, 0xB4, 0x8D, 0x18, 0x37, 0x47, 0x49,
                                              0xB6, 0x61, 0x40, 0x56, 0x50, 0x34, 0x19, 0x9C};
  EXPECT_EQ(identification.GetPackageSpecificToken(), expected);
}

TEST_F(HardwareIdentificationTest, MissingOrMalformedMachineIdGivesNoToken) {
  // Constructing from a missing file must not throw; the failure comes when the token is asked
  // for.
  const HardwareIdentification missing(folder / "none");
  EXPECT_FALSE(missing.IsPresent());
  EXPECT_THROW(missing.GetPackageSpecificToken(), std::runtime_error);
  // Too short, the right length but ending in a letter that is no hexadecimal digit, and empty.
  for (const char* text : {"0123", "0123456789abcdef0123456789abcdeg", ""}) {
    EXPECT_THROW(HardwareIdentification(MachineId(text)).GetPackageSpecificToken(),
                 std::runtime_error)
        << text;
  }
}

TEST_F(HardwareIdentificationTest, TokenNeverShowsTheMachineId) {
  // The same id as the text below, as bytes. Stamping the marks on it would change byte 6 from
  // 0x2d to 0x4d but leave byte 8 at 0x86, so fifteen bytes would still match and fail the loop.
  const std::vector<std::uint8_t> machine = {0x5e, 0xa7, 0x01, 0xc3, 0x9b, 0x44, 0x2d, 0xf0,
                                             0x86, 0x1a, 0xe9, 0x37, 0x0c, 0xb5, 0x72, 0xd8};
  const auto token = HardwareIdentification(MachineId("5ea701c39b442df0861ae9370cb572d8\n"))
                         .GetPackageSpecificToken();
  ASSERT_EQ(token.size(), 16u);
  // Not the id, nor the id with the version marks stamped on: no byte of it in its place.
  for (std::size_t i = 0; i < token.size(); ++i) {
    EXPECT_NE(token[i], machine[i]) << "byte " << i;
  }
  EXPECT_EQ(token[6] >> 4, 4) << "version 4";
  EXPECT_EQ(token[8] >> 6, 2) << "RFC 4122 variant";
}

TEST(LinuxHostNameSourceTest, ComputerNameFirstThenLoopbackAddressesWithNetworkIds) {
  const std::vector<NetworkHostName> hosts = LinuxHostNameSource().GetHostNames();
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.front().Type, HostNameType::DomainName);
  EXPECT_FALSE(hosts.front().NetworkId.has_value());
  std::optional<Guid> loopbackNetwork;
  // Starts at 1 because the first entry is the computer's name, which belongs to no network.
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    ASSERT_TRUE(hosts[i].NetworkId.has_value()) << hosts[i].DisplayName;
    EXPECT_NE(hosts[i].Type, HostNameType::DomainName);
    if (hosts[i].DisplayName == "127.0.0.1") {
      EXPECT_EQ(hosts[i].Type, HostNameType::Ipv4);
      loopbackNetwork = hosts[i].NetworkId;
    }
  }
  ASSERT_TRUE(loopbackNetwork.has_value()) << "no host name for 127.0.0.1";
  for (const NetworkHostName& host : hosts) {
    if (host.DisplayName == "::1") {
      EXPECT_EQ(host.NetworkId, loopbackNetwork) << "one network per interface";
    }
  }
}

}  // namespace
}  // namespace pellix::platform
