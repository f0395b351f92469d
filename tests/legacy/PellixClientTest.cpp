/*
 * Drives the client facade against a scripted peer on the loopback address and checks two things:
 * the event texts it raises and the datagrams the peer recorded. The connection loop raises its
 * texts on a thread of its own, so tests compare exact sequences only for the calling thread and
 * wait for the loop's texts by content. The last two tests build their own client, because one
 * destroys it midway and the other needs a host name source.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ClientFixture.h"
#include "platform/LocalClock.h"

namespace pellix::legacy::testing {
namespace {

using control::testing::AddressName;
using control::testing::ComputerName;
using control::testing::FixedHostNameSource;
using control::testing::LoggedText;
using platform::LocalClock;

// Sets just the event and the text of each expected entry; the last two fields are
// value-initialised.
std::vector<LoggedText> Texts(std::initializer_list<std::pair<const char*, const char*>> texts) {
  std::vector<LoggedText> all;
  for (const auto& [event, text] : texts) {
    all.push_back({event, text, {}, {}});
  }
  return all;
}

// A stamp of the local time between two moments, to the second.
bool StampedBetween(const std::string& stamp, LocalClock::TimePoint first,
                    LocalClock::TimePoint last) {
  // Half-second steps cannot jump over a whole second, and the extra second at each end absorbs
  // rounding. For moments 10.2 and 10.4 the loop tries 9.2, 9.7, 10.2, 10.7 and 11.2, so stamps of
  // seconds 9, 10 and 11 pass.
  for (auto t = first - 1s; t <= last + 1s; t += 500ms) {
    if (LocalClock::TimeStamp(t) == stamp) {
      return true;
    }
  }
  return false;
}

// One scripted outcome of a connection series: which Attach attempt the peer acknowledges, 0 for
// none, and how the resulting connection text begins.
struct AttemptCase {
  const char* name;
  int ackAttempt;
  const char* prefix;
};

TEST_F(ClientFixture, StartRaisesItsTextsAndTheLoopReportsTheAttemptWithTheTime) {
  for (const AttemptCase& c : {AttemptCase{"Acknowledged", 1, "Connected @ "},
                               AttemptCase{"Silent", 0, "Unable To Connect @ "}}) {
    SCOPED_TRACE(c.name);
    // Both cases share the client and the log, so the counts of one below hold only if the earlier
    // case's texts are dropped.
    log.Clear();
    peer.AckAttachAttempt(c.ackAttempt);
    const auto before = LocalClock::Now();
    client.Start();
    // The loop may already be raising texts on its own thread; restricting the comparison to this
    // thread keeps the order fixed.
    EXPECT_EQ(log.OnThisThread(), Texts({{"DebugUpdate", "PellixClient.Start()"},
                                         {"PellixUpdate", "Running"},
                                         {"StatusUpdate", "Pellix Client Started"}}));
    // Has to be an ASSERT, since the code below takes element 0 of the matching texts.
    ASSERT_TRUE(WaitForConnections(c.prefix, 1, 10s));
    const auto after = LocalClock::Now();
    const std::string text = Connections(c.prefix)[0];
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(c.prefix) + "\\d\\d:\\d\\d:\\d\\d")))
        << text;
    EXPECT_TRUE(StampedBetween(text.substr(std::strlen(c.prefix)), before, after)) << text;
    EXPECT_EQ(log.Count("DebugUpdate", "PellixClient.StartConnectionAttempts()"), 1u);
    EXPECT_EQ(log.Count("DebugUpdate", "ActionManager.Start()"), 1u) << "manager traces relayed";
    // An acknowledged first attempt logs the ID once, while the silent series logs it four times
    // before it gives up. The count is taken before Stop, which raises the same text itself.
    EXPECT_EQ(log.Count("StatusUpdate", std::string("Trying to get hardware ID: ") + kHardwareId),
              c.ackAttempt == 1 ? 1u : 4u);
    EXPECT_TRUE(log.Texts("TraceUpdate").empty());
    client.Stop();
  }
}

TEST_F(ClientFixture, SecondStartOnlyReportsConnected) {
  client.Start();
  log.Clear();
  client.Start();
  EXPECT_EQ(log.OnThisThread(), Texts({{"DebugUpdate", "PellixClient.Start()"},
                                       {"PellixUpdate", "Running"},
                                       {"ConnectionUpdate", "Connected"}}));
  // No second manager exists, so the repeated Start kept the running one.
  EXPECT_EQ(Manager(1), nullptr);
  client.Stop();
}

TEST_F(ClientFixture, StopWhileIdleOnlyTraces) {
  client.Stop();
  // Texts of all threads are compared here, so a loop started by mistake could show up as well.
  EXPECT_EQ(log.All(), Texts({{"DebugUpdate", "PellixClient.Stop()"}}));
}

TEST_F(ClientFixture, StopReleasesAndTheLoopEndsWithNotConnectedOnce) {
  client.Start();
  ASSERT_TRUE(WaitForConnections("Connected @ ", 1, 10s));
  log.Clear();
  client.Stop();
  std::vector<LoggedText> mine;
  for (const LoggedText& text : log.OnThisThread()) {
    // Debug texts include the manager's relayed traces, so they are left out of the exact
    // sequence; the one that must come first is checked separately below.
    if (text.event != "DebugUpdate") {
      mine.push_back(text);
    }
  }
  EXPECT_EQ(mine,
            Texts({{"StatusUpdate", "Trying to get hardware ID: 8F64B48D18374749B66140565034199C"},
                   {"StatusUpdate", "Pellix Client Stopped"},
                   {"PellixUpdate", "Stopped"}}));
  EXPECT_EQ(log.OnThisThread().front(), Texts({{"DebugUpdate", "PellixClient.Stop()"}}).front());
  EXPECT_EQ(peer.Messages(PellixCmdType::Release).size(), 1u);
  // Taken once Stop has returned, as the baseline that shows the loop sends no further Attach
  // while it winds down.
  const std::size_t attaches = peer.Messages(PellixCmdType::Attach).size();
  const std::string canceled =
      "PellixClient.StartConnectionAttempts() OperationCanceledException: The operation was "
      "canceled.";
  // The loop raises "Not Connected" first and its Debug text just after: wait for both.
  ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Not Connected", 15s));
  ASSERT_TRUE(log.WaitFor("DebugUpdate", canceled, 5s));
  // Leaves time for a duplicate text or a late Attach to arrive; without the pause the exact
  // counts below could pass too early.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.Count("ConnectionUpdate", "Not Connected"), 1u);
  EXPECT_EQ(log.Count("DebugUpdate", canceled), 1u);
  EXPECT_EQ(peer.Messages(PellixCmdType::Attach).size(), attaches);
}

TEST_F(ClientFixture, StartAfterStopMakesANewManagerWithFreshKeys) {
  client.Start();
  ASSERT_TRUE(WaitForConnections("Connected @ ", 1, 10s));
  client.Stop();
  // The peer counts the Attach attempts of each key: the new manager's key 1 is its second.
  peer.AckAttachAttempt(2);
  client.Start();
  ASSERT_TRUE(WaitForConnections("Connected @ ", 2, 10s));
  client.Stop();
  ASSERT_NE(Manager(1), nullptr);
  EXPECT_NE(Manager(0), Manager(1));
  const auto attaches = peer.Messages(PellixCmdType::Attach);
  ASSERT_EQ(attaches.size(), 2u);
  EXPECT_EQ(attaches[0].key, 1);
  EXPECT_EQ(attaches[1].key, 1);
  // Equal keys with different source ports show that the second manager sends from a socket of its
  // own.
  EXPECT_NE(attaches[0].sender.sin_port, attaches[1].sender.sin_port);
}

TEST_F(ClientFixture, AddressThatIsNoHostNameStartsNothingAndTheNextStartTriesAgain) {
  client.Address("not a host!");
  client.Start();
  const std::vector<LoggedText> texts = log.All();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(std::vector<LoggedText>(texts.begin(), texts.begin() + 4),
            Texts({{"DebugUpdate", "PellixClient.Start()"},
                   {"PellixUpdate", "Running"},
                   {"PellixUpdate", "Stopped"},
                   {"ConnectionUpdate", "Invalid Host Name"}}));
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the exception's own message open.
  EXPECT_EQ(texts[4].text.rfind("PellixClient.Start() Exception: ", 0), 0u);
  EXPECT_EQ(Manager(0), nullptr);
  client.Address("127.0.0.1");
  client.Start();
  // The log still holds the failed attempt, so a count of one also shows that the failed Start did
  // not raise this text.
  EXPECT_EQ(log.Count("StatusUpdate", "Pellix Client Started"), 1u);
  EXPECT_TRUE(WaitForConnections("Connected @ ", 1, 10s));
  client.Stop();
}

TEST_F(ClientFixture, EventsCarryTheFacadeAsSender) {
  // Needs no lock: PellixUpdate is raised inside Start and Stop on the calling thread, once with
  // Running and once with Stopped, which gives the two entries expected below.
  std::vector<const PellixClient*> senders;
  client.PellixUpdate.Subscribe(
      [&](const PellixClient& sender, const std::string&) { senders.push_back(&sender); });
  client.Start();
  client.Stop();
  EXPECT_EQ(senders, (std::vector<const PellixClient*>{&client, &client}));
}

// The facade goes while its loop is in an attempt: the loop ends first, with
// the rest of its series, and nothing reaches the gone facade afterwards, not
// even from its manager when that outlives it (the sanitizers watch this one).
TEST(PellixClientLifetimeTest, FacadeThatGoesMidAttemptLeavesNothingRunning) {
  // Shared by all rounds, so its recorded Attach messages add up from one round to the next.
  peer::ControlPeer peer;
  peer.AckAttachAttempt(0);
  for (std::size_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The factory stores a second owner here, which keeps the manager alive after the facade is
    // destroyed.
    std::shared_ptr<ActionManager> manager;
    EventLog log;
    auto client = std::make_unique<PellixClient>([&manager] {
      manager = std::make_shared<ActionManager>(
          std::make_shared<control::testing::FixedDeviceInformation>(),
          std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
      return manager;
    });
    client->Address("127.0.0.1");
    client->Port(peer.Port());
    Listen(log, *client);
    client->Start();
    // Each finished round leaves a full series of Attach messages behind. In round 2 the wait is
    // therefore for two full series plus one message, which is the moment the third series has
    // begun.
    const std::size_t earlier = round * ActionManager::MAX_RETRIES;
    ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, earlier + 1, 10s));
    client.reset();
    const std::size_t heard = log.All().size();
    // Longer than the pause between two attempts of a series.
    std::this_thread::sleep_for(600ms);
    // The full series has arrived although the facade was destroyed after its first attempt was
    // seen, so destruction neither cut it short nor let another begin.
    EXPECT_EQ(peer.Messages(PellixCmdType::Attach).size(), earlier + ActionManager::MAX_RETRIES);
    ASSERT_NE(manager, nullptr);
    // A Ping handled by the surviving manager would normally be traced; the unchanged log size
    // shows that its events no longer pass through the facade.
    manager->ProcessCommands(control::testing::Command(500, PellixCmdType::Ping));
    EXPECT_EQ(log.All().size(), heard) << log.All().back().text;
  }
}

TEST(PellixClientGetIpAddressTest, FirstIPv4HostNameOrEmpty) {
  struct Case {
    const char* name;
    std::vector<platform::NetworkHostName> hosts;
    bool fails;
    std::string result;
    std::size_t debugTexts;
  };
  // The first case puts a computer name and an IPv6 address ahead of two IPv4 addresses, so it
  // checks both the skipping and the choice of the earlier match.
  const Case cases[] = {
      {"FirstIPv4",
       {ComputerName(), AddressName("fe80::1", 1), AddressName("203.0.113.5", 2),
        AddressName("192.0.2.20", 3)},
       false,
       "203.0.113.5",
       0},
      {"NoIPv4", {ComputerName(), AddressName("fe80::1", 1)}, false, "", 0},
      {"ListingFails", {}, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager factory can be null because the client is never started here.
    PellixClient client(nullptr, std::make_shared<FixedHostNameSource>(c.hosts, c.fails));
    EventLog log;
    Listen(log, client);
    EXPECT_EQ(client.GetIpAddress(), c.result);
    EXPECT_EQ(log.Texts("DebugUpdate").front(), "PellixClient.GetIpAddress()");
    // The call's own trace is always there, so a failing listing gives 1 + 1 = 2 texts.
    EXPECT_EQ(log.Texts("DebugUpdate").size(), 1 + c.debugTexts);
  }
}

}  // namespace
}  // namespace pellix::legacy::testing
