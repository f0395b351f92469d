#include <gtest/gtest.h>

#include "ActionManagerInspector.h"
#include "FakeNetworkTree.h"
#include "FixedHostNameSource.h"
#include "HeldProbe.h"
#include "LegacyFixture.h"

namespace pellix::legacy::testing {
namespace {

using control::testing::AddressName;
using control::testing::ComputerName;
using control::testing::FixedHostNameSource;
using platform::testing::FakeNetworkTree;

TEST_F(LegacyFixture, WiFiProbeReportsLikeTheLiveOne) {
  struct Case {
    const char* name;
    bool interfaces;
    bool adapter;
    bool defaultRoute;
    const char* status;
    bool kept;
  };
  const Case cases[] = {
      {"AccessRefused", false, false, false, "Exception: WiFiAccessStatus not allowed", false},
      {"NoAdapter", true, false, false, "Exception: WiFi Adapter not found.", false},
      {"InternetAccess", true, true, true, "Connectivity: InternetAccess", true},
      {"LocalAccess", true, true, false, "Connectivity: LocalAccess", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetworkTree tree;
    if (c.interfaces) {
      tree.Interfaces();
    }
    if (c.adapter) {
      tree.Interface("wlan0", "phy80211", "up", "1");
      tree.Route("wlan0", "0001A8C0", "00FFFFFF");
    }
    if (c.defaultRoute) {
      tree.Route("wlan0", "00000000", "00000000");
    }
    log.Clear();
    agent->WiFiAdapters(std::make_shared<platform::WiFiAdapters>(tree.Sys(), tree.Proc()));
    agent->InitializeFirstAdapter().get();
    EXPECT_EQ(log.Texts("Trace"),
              std::vector<std::string>{"ActionManager.InitializeFirstAdapter()"});
    EXPECT_EQ(log.Texts("Status"), std::vector<std::string>{c.status});
    if (c.kept) {
      ASSERT_NE(ActionManagerInspector::WiFiAdapter(*agent), nullptr);
    }
  }
}

TEST_F(LegacyFixture, HeldProbeNeitherHoldsItsCallerNorItsManager) {
  control::testing::CheckHeldProbe<ActionManager>([this] {
    return std::make_shared<ActionManager>(
        device, std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
  });
}

TEST_F(LegacyFixture, GetIPAddressReturnsTheLastAddressOrFailsToItsCaller) {
  agent->HostNameSource(std::make_shared<FixedHostNameSource>(std::vector{
      ComputerName(), AddressName("198.51.100.3", 1), ComputerName(), AddressName("::1", 2)}));
  EXPECT_EQ(agent->GetIPAddress().to_string(), "::1");
  EXPECT_EQ(log.Texts("Status"),
            (std::vector<std::string>{"ID: 01010101-0101-0101-0101-010101010101",
                                      "ID: 02020202-0202-0202-0202-020202020202"}));
  EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager.GetIPAddress()"});
  for (const bool fails : {false, true}) {
    log.Clear();
    agent->HostNameSource(
        std::make_shared<FixedHostNameSource>(std::vector{ComputerName()}, fails));
    EXPECT_ANY_THROW(agent->GetIPAddress());
    EXPECT_TRUE(log.Texts("Status").empty());
    EXPECT_TRUE(log.Texts("Debug").empty());
  }
}

TEST_F(LegacyFixture, UnraisedEventsReachOnlyTheirSubscribers) {
  agent->SendNoAck("x");
  agent->PostAttached();
  agent->RaiseEvent("y");
  std::vector<std::string> seen;
  agent->NoAck.Subscribe([&](const std::string& m) { seen.push_back("NoAck " + m); });
  agent->Attached.Subscribe([&] { seen.push_back("Attached"); });
  agent->CmdRecieved.Subscribe([&](const std::string& m) { seen.push_back("CmdRecieved " + m); });
  agent->SendNoAck("a");
  agent->PostAttached();
  agent->RaiseEvent("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"NoAck a", "Attached", "CmdRecieved b"}));
}

}  // namespace
}  // namespace pellix::legacy::testing
