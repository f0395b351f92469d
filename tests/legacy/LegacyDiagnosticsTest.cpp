/*
 * Checks the manager's diagnostic calls: the WiFi probe, the lookup of its own address and the
 * events that only tests raise here. The probe reads a fake network tree and the lookup a fixed
 * list of host names, so the results do not depend on the machine. Outcomes are read from the
 * logged texts, the returned value or exception, and the adapter the manager keeps.
 */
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

// Each case probes with a manager of its own, so an adapter kept by one case
// cannot pass for the next one's.
TEST_F(LegacyFixture, WiFiProbeReportsLikeTheLiveOne) {
  struct Case {
    const char* name;
    bool interfaces;
    bool adapter;
    bool connected;
    bool defaultRoute;
    const char* status;
    bool kept;
  };
  // Finding the adapter and reading its connection are separate steps: the unconnected adapter
  // fails the second with an exception text, yet stays kept from the first.
  const Case cases[] = {
      {"AccessRefused", false, false, false, false, "Exception: WiFiAccessStatus not allowed",
       false},
      {"NoAdapter", true, false, false, false, "Exception: WiFi Adapter not found.", false},
      {"AdapterNotConnected", true, true, false, false,
       "Exception: Object reference not set to an instance of an object.", true},
      {"InternetAccess", true, true, true, true, "Connectivity: InternetAccess", true},
      {"LocalAccess", true, true, true, false, "Connectivity: LocalAccess", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetworkTree tree;
    if (c.interfaces) {
      // Without this call the tree has no interface listing, which the probe reports as refused
      // access and not as a missing adapter.
      tree.Interfaces();
      // A wired interface is there in all the other cases, so the probe must pass over it and not
      // take the first one it finds.
      tree.Interface("eth0", "", "up", "1");
    }
    if (c.adapter) {
      tree.Interface("wlan0", "phy80211", c.connected ? "up" : "down", c.connected ? "1" : "0");
      // This route alone gives LocalAccess; the all-zero route added below is the default route
      // that makes it InternetAccess.
      tree.Route("wlan0", "0001A8C0", "00FFFFFF");
    }
    if (c.defaultRoute) {
      tree.Route("wlan0", "00000000", "00000000");
    }
    auto manager = std::make_shared<ActionManager>(
        device, std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
    EventLog probeLog;
    Listen(probeLog, *manager);
    manager->WiFiAdapters(std::make_shared<platform::WiFiAdapters>(tree.Sys(), tree.Proc()));
    // Waits for the probe to end, so the log and the kept adapter are final when they are read.
    manager->InitializeFirstAdapter().get();
    EXPECT_EQ(probeLog.Texts("Trace"),
              std::vector<std::string>{"ActionManager.InitializeFirstAdapter()"});
    EXPECT_EQ(probeLog.Texts("Status"), std::vector<std::string>{c.status});
    const auto adapter = ActionManagerInspector::WiFiAdapter(*manager);
    EXPECT_EQ(adapter != nullptr, c.kept);
    if (adapter != nullptr) {
      EXPECT_EQ(adapter->Id(), "wlan0");
    }
  }
}

TEST_F(LegacyFixture, HeldProbeNeitherHoldsItsCallerNorItsManager) {
  // The check gets a way to make managers and not the fixture's agent, whose extra holder would
  // blur who keeps the manager alive.
  control::testing::CheckHeldProbe<ActionManager>([this] {
    return std::make_shared<ActionManager>(
        device, std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
  });
}

TEST_F(LegacyFixture, GetIPAddressReturnsTheLastAddressOrFailsToItsCaller) {
  agent->HostNameSource(std::make_shared<FixedHostNameSource>(std::vector{
      ComputerName(), AddressName("198.51.100.3", 1), ComputerName(), AddressName("::1", 2)}));
  EXPECT_EQ(agent->GetIPAddress().to_string(), "::1");
  // Four names but two texts: a computer name logs no ID, and the walk goes on to the end even
  // after an address was found.
  EXPECT_EQ(log.Texts("Status"),
            (std::vector<std::string>{"ID: 01010101-0101-0101-0101-010101010101",
                                      "ID: 02020202-0202-0202-0202-020202020202"}));
  EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager.GetIPAddress()"});
  struct Failure {
    const char* name;
    std::vector<platform::NetworkHostName> hosts;
    bool fails;
    std::vector<std::string> status;
  };
  const Failure failures[] = {
      {"ComputerNameOnly", {ComputerName()}, false, {}},
      // The address before it does not stand in for it.
      {"LastNameIsNoAddress",
       {AddressName("198.51.100.3", 1), AddressName("not an address", 2)},
       false,
       {"ID: 01010101-0101-0101-0101-010101010101", "ID: 02020202-0202-0202-0202-020202020202"}},
      {"ListingFails", {ComputerName()}, true, {}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    // All cases use the same agent and log, so texts of the case before have to go first.
    log.Clear();
    agent->HostNameSource(std::make_shared<FixedHostNameSource>(f.hosts, f.fails));
    // An address counts only once the whole list has been walked, so in the second case both IDs
    // are logged before the call throws.
    EXPECT_ANY_THROW(agent->GetIPAddress());
    EXPECT_EQ(log.Texts("Status"), f.status);
    // The exception goes to the caller alone; unlike a failed connect, it leaves no Debug text.
    EXPECT_TRUE(log.Texts("Debug").empty());
  }
}

TEST_F(LegacyFixture, UnraisedEventsReachOnlyTheirSubscribers) {
  // Raised with no subscriber, these must do no harm and must not be kept: "x" and "y" do not turn
  // up in the list later.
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
  // Nothing waits before this check, so the handlers have to run inside the raising calls, in the
  // order of those calls.
  EXPECT_EQ(seen, (std::vector<std::string>{"NoAck a", "Attached", "CmdRecieved b"}));
}

}  // namespace
}  // namespace pellix::legacy::testing
