/*
 * Checks the agent's network queries: the Wi-Fi probe, the choice of IP address and the hardware
 * identifier, plus a direct call of the socket handler and a few events. Each query gets its
 * surroundings replaced first, by a fake network tree, a fixed list of host names or a temporary
 * file, so results do not depend on the machine. The probe runs on another thread and returns a
 * future, which must be waited for before its texts are read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ActionManager2Inspector.h"
#include "DispatchFixture.h"
#include "FakeNetworkTree.h"
#include "FixedHostNameSource.h"
#include "HeldProbe.h"

namespace pellix::control::testing {
namespace {

using platform::testing::FakeNetworkTree;

// The probe's tree: no interface folder, no adapter, or one adapter wlan0.
enum class Tree { Refused, NoAdapter, Down, UpWithoutDefaultRoute, UpWithDefaultRoute };

// Each kind builds on a shorter one: Refused leaves the tree empty, NoAdapter stops after eth0,
// and the rest add wlan0 with its state and routes.
void Build(FakeNetworkTree& tree, Tree kind) {
  if (kind == Tree::Refused) {
    return;
  }
  tree.Interfaces();
  // eth0 is up but not wireless. It is part of every tree except the refused one, so the probe has
  // to pass over it to find wlan0.
  tree.Interface("eth0", "", "up", "1");
  if (kind == Tree::NoAdapter) {
    return;
  }
  const bool up = kind != Tree::Down;
  tree.Interface("wlan0", "wireless", up ? "up" : "down", up ? "1" : "0");
  // The route is added even when the adapter is down. With the adapter up, this route alone gives
  // LocalAccess, and the all-zero one below turns that into InternetAccess.
  tree.Route("wlan0", "0001A8C0", "00FFFFFF");
  if (kind == Tree::UpWithDefaultRoute) {
    tree.Route("wlan0", "00000000", "00000000");
  }
}

// The adapterKept flag tells whether the manager still holds an adapter after the probe. This is
// separate from success: an adapter that is down is kept although the probe reports an exception.
struct ProbeCase {
  const char* name;
  Tree tree;
  std::vector<std::string> status;
  bool adapterKept;
};

const ProbeCase kProbeCases[] = {
    {"AccessRefused", Tree::Refused, {"Exception: WiFiAccessStatus not allowed"}, false},
    {"NoAdapter", Tree::NoAdapter, {"Exception: WiFi Adapter not found."}, false},
    {"AdapterNotConnected",
     Tree::Down,
     {"Exception: Object reference not set to an instance of an object."},
     true},
    {"LocalNetworkOnly", Tree::UpWithoutDefaultRoute, {"Connectivity: LocalAccess"}, true},
    {"InternetAccess", Tree::UpWithDefaultRoute, {"Connectivity: InternetAccess"}, true},
};

class NetworkDiagnosticsTest : public AgentFixture {};

TEST_F(NetworkDiagnosticsTest, WiFiProbeReportsAccessAdapterAndConnectivity) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    FakeNetworkTree tree;
    Build(tree, c.tree);
    // Every case gets a new manager and log, because the manager keeps the adapter it found and
    // would carry it into the next case.
    auto manager = std::make_shared<ActionManager2>(device);
    EventLog probeLog;
    probeLog.Listen(*manager);
    manager->WiFiAdapters(std::make_shared<platform::WiFiAdapters>(tree.Sys(), tree.Proc()));
    // Waits for the probe to end, so the log is complete below. Probe failures are expected as
    // Status texts; an exception coming out of get would fail the test.
    manager->InitializeFirstAdapter().get();
    EXPECT_EQ(probeLog.Texts("Trace"),
              std::vector<std::string>{"ActionManager2.InitializeFirstAdapter()"});
    EXPECT_EQ(probeLog.Texts("Status"), c.status);
    const auto adapter = ActionManager2Inspector::WiFiAdapter(*manager);
    EXPECT_EQ(adapter != nullptr, c.adapterKept);
    if (adapter != nullptr) {
      EXPECT_EQ(adapter->Id(), "wlan0");
    }
  }
}

TEST_F(NetworkDiagnosticsTest, ProbeStatusComesFromAnotherThread) {
  FakeNetworkTree tree;
  Build(tree, Tree::UpWithDefaultRoute);
  agent->WiFiAdapters(std::make_shared<platform::WiFiAdapters>(tree.Sys(), tree.Proc()));
  agent->InitializeFirstAdapter().get();
  // Makes sure that the status was raised at all; otherwise the loop below would pass without
  // having checked anything.
  ASSERT_EQ(log.Count("Status", "Connectivity: InternetAccess"), 1u);
  for (const LoggedText& text : log.OnThisThread()) {
    EXPECT_NE(text.event, "Status") << text.text;
  }
}

TEST_F(NetworkDiagnosticsTest, HeldProbeNeitherHoldsItsCallerNorItsManager) {
  // A factory is passed rather than a manager, because the check runs twice and lets its manager
  // go in the second round.
  CheckHeldProbe<ActionManager2>([this] { return std::make_shared<ActionManager2>(device); });
}

struct AddressCase {
  const char* name;
  std::vector<platform::NetworkHostName> hosts;
  bool fails;
  std::vector<std::string> status;
  std::optional<std::string> address;
};

TEST_F(NetworkDiagnosticsTest, GetIPAddressReportsNetworksAndReturnsTheLastAddress) {
  // AddressName fills all 16 identifier bytes with its number, so network 1 reads as 01 throughout
  // and network 2 as 02.
  const std::string id1 = "ID: 01010101-0101-0101-0101-010101010101";
  const std::string id2 = "ID: 02020202-0202-0202-0202-020202020202";
  // Every name with a network posts its identifier in list order, while the computer name has none
  // and posts nothing. The last name decides the result: "not an address" still posts its
  // identifier but yields no address.
  const AddressCase cases[] = {
      {"IPv6Last",
       {ComputerName(), AddressName("192.0.2.20", 1), AddressName("fe80::1", 2)},
       false,
       {id1, id2},
       "fe80::1"},
      {"IPv4Last",
       {ComputerName(), AddressName("fe80::1", 2), AddressName("192.0.2.20", 1)},
       false,
       {id2, id1},
       "192.0.2.20"},
      {"ComputerNameOnly", {ComputerName()}, false, {}, std::nullopt},
      {"LastNameIsNoAddress", {AddressName("not an address", 1)}, false, {id1}, std::nullopt},
      {"ListingFails", {}, true, {}, std::nullopt},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One agent and one log serve all cases, so texts of the case before must go before the exact
    // comparisons.
    log.Clear();
    agent->HostNameSource(std::make_shared<FixedHostNameSource>(c.hosts, c.fails));
    const std::optional<asio::ip::address> address = agent->GetIPAddress();
    EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager2.GetIPAddress()"});
    EXPECT_EQ(log.Texts("Status"), c.status);
    if (c.address) {
      ASSERT_TRUE(address.has_value());
      EXPECT_EQ(address->to_string(), *c.address);
      EXPECT_TRUE(log.Texts("Debug").empty());
    } else {
      EXPECT_FALSE(address.has_value());
      ASSERT_EQ(log.Texts("Debug").size(), 1u);
      // Only the beginning is compared, since the reason after it depends on the case. A query
      // without a result reports exactly one Debug text and does not throw.
      EXPECT_EQ(log.Texts("Debug")[0].rfind("ActionManager2.GetIPAddress() Exception: ", 0), 0u);
    }
  }
}

TEST_F(NetworkDiagnosticsTest, GetIdIsUpperCaseHexOfTheTokenOrEmpty) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("pellix-getid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // GetId reads it.
  std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  agent->HardwareIdentification(
      std::make_shared<platform::HardwareIdentification>(folder / "machine-id"));
  EXPECT_EQ(agent->GetId(), "8F64B48D18374749B66140565034199C");
  agent->HardwareIdentification(
      std::make_shared<platform::HardwareIdentification>(folder / "missing"));
  // A missing file gives an empty identifier instead of an exception.
  EXPECT_EQ(agent->GetId(), "");
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(log.All().empty()) << "GetId posts nothing";
}

TEST_F(DispatchFixture, SocketMessageHandlerDispatchesTheMessage) {
  // The handler is called by hand with an unrelated socket, but the reply still has to reach the
  // peer, which takes a started agent.
  StartAgent();
  platform::DatagramSocket unused;
  agent->Socket_MessageReceived(unused, Command(77, PellixCmdType::Ping));
  EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::CommandNotSupported, 77, 5s));
}

TEST_F(NetworkDiagnosticsTest, UnraisedEventsReachOnlyTheirSubscribers) {
  // Raising these events with no subscriber must do no harm, and nothing is kept for later: "x"
  // and "y" do not appear among the texts seen below.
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
  EXPECT_TRUE(log.All().empty());
}

}  // namespace
}  // namespace pellix::control::testing
