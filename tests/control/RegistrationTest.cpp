/*
 * Checks how the agent registers with its server, repeats that registration and signs off, by
 * comparing the agent's log with what a scripted peer received. One cycle sends up to four
 * Attaches under one key, ends at a matching acknowledgement and then pauses for 10 s; Stop sends
 * up to four Releases under the next key. The peer's answers are set before the agent starts,
 * because the first Attach goes out at once. Tests then wait for a text or a message count before
 * they read either record, since the agent's loops run on threads of their own.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "AgentFixture.h"
#include "DescriptionBytes.h"
#include "protocol/CmdBuilder.h"

namespace pellix::control::testing {
namespace {

using protocol::PellixCmdType;
using Clock = std::chrono::steady_clock;

// Compared with the agent's texts letter for letter, so the wording must stay exactly as it is.
const std::string kConnected = "Connected";
const std::string kFailed = "Failed to Connected";

class RegistrationTest : public AgentFixture {
 protected:
  std::vector<peer::ControlMessage> Attaches() const {
    return peer.Messages(PellixCmdType::Attach);
  }
  std::vector<peer::ControlMessage> Releases() const {
    return peer.Messages(PellixCmdType::Release);
  }
  // Takes the bare method name: "ConnectProcessTask" waits up to 5 s for
  // "ActionManager2.ConnectProcessTask() - FINISHED".
  bool WaitForFinished(const std::string& loop) {
    return log.WaitFor("Trace", "ActionManager2." + loop + "() - FINISHED", 5s);
  }
};

TEST_F(RegistrationTest, FirstAttachCarriesKeyOneAndTheDescriptionFromAnEphemeralPort) {
  agent->DeviceName("Bench 3");
  agent->SerialNumber("123456");
  StartAgent();
  // Relies on StartAgent returning only after the first Attach has arrived; at(0) throws if there
  // is none.
  const peer::ControlMessage first = Attaches().at(0);
  EXPECT_EQ(first.key, 1);
  EXPECT_EQ(first.content, DescriptionBytes("Bench 3", "123456", false, "6.1.0.18"));
  EXPECT_EQ(ntohl(first.sender.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(ntohs(first.sender.sin_port), 0);
  EXPECT_NE(ntohs(first.sender.sin_port), peer.Port());
  const std::vector<std::string> traces = log.Texts("Trace");
  // Only the first two traces have a fixed order. They come from Start itself, before the loops
  // add theirs from other threads.
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[0], "ActionManager2.Start()");
  EXPECT_EQ(traces[1], "ActionManager2.GetLocalIPEndPoint()");
}

// The cycle goes on with the empty record.
TEST_F(RegistrationTest, AttachWithAVersionThatIsNoNumberCarriesNoContent) {
  device->version = "abc";
  StartAgent();
  const peer::ControlMessage first = Attaches().at(0);
  EXPECT_TRUE(first.valid);
  // Accepts a missing content as well as an empty one.
  EXPECT_TRUE(first.content.value_or(protocol::Bytes{}).empty());
  EXPECT_EQ(log.Count("Debug",
                      "ActionManager2.CreateClientInfo() Exception: Input string was not in a "
                      "correct format."),
            1u);
  EXPECT_TRUE(log.WaitFor("ConnectionStatus", kConnected, 5s));
}

// connectionTexts holds one text per expected attempt, so its size is also the expected number of
// Attaches. It must not be empty, since the test reads its last element.
struct CycleCase {
  const char* name;
  int ackAttempt;  // 0: the server never acknowledges
  std::int32_t keyOffset;
  std::vector<std::string> connectionTexts;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class RegistrationCycleTest : public RegistrationTest,
                              public ::testing::WithParamInterface<CycleCase> {};

// One cycle: its attempts share a key, come about 400 ms apart, each followed
// by one connection text, and end at the acknowledgement; then the pause.
TEST_P(RegistrationCycleTest, AttemptsUntilAcknowledgedThenPauses) {
  const CycleCase& cycle = GetParam();
  peer.AckAttachAttempt(cycle.ackAttempt);
  peer.AttachAckKeyOffset(cycle.keyOffset);
  ASSERT_TRUE(agent->Start());
  const std::size_t attempts = cycle.connectionTexts.size();
  // Waits for as many copies of the last text as the case lists. Silent ends in the fourth
  // failure, so waiting for just one would return after the first attempt; AcksThird waits for its
  // single Connected.
  const std::string& last = cycle.connectionTexts.back();
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", last, 20s,
                          static_cast<std::size_t>(std::count(cycle.connectionTexts.begin(),
                                                              cycle.connectionTexts.end(), last))));
  // Well inside the 10 s pause: nothing more may come.
  std::this_thread::sleep_for(1500ms);

  const std::vector<peer::ControlMessage> attaches = Attaches();
  ASSERT_EQ(attaches.size(), attempts);
  // Timed on the agent's side (the trace just before each send): the peer
  // stamps an arrival only when its thread gets to it, late on a busy machine.
  std::vector<LoggedText> sends;
  std::vector<LoggedText> texts;
  // The log keeps both kinds of text in one list, and the literal Key: 1 limits the sends to the
  // first cycle. The size checks after the loop make it valid to pair them by index.
  for (const LoggedText& logged : log.All()) {
    if (logged.event == "ConnectionStatus") {
      texts.push_back(logged);
    } else if (logged.text == "ActionManager2.SendAttach( Key: 1 )") {
      sends.push_back(logged);
    }
  }
  ASSERT_EQ(texts.size(), attempts);
  ASSERT_EQ(sends.size(), attempts);
  for (std::size_t i = 0; i < attempts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attaches[i].key, 1);
    EXPECT_EQ(texts[i].text, cycle.connectionTexts[i]);
    // Holds for Connected too: an attempt lasts its full 400 ms even when the acknowledgement
    // comes at once.
    EXPECT_GE(texts[i].when - sends[i].when, 400ms);
    if (i + 1 < attempts) {
      EXPECT_LT(texts[i].when, sends[i + 1].when);
      const auto gap = sends[i + 1].when - sends[i].when;
      EXPECT_GE(gap, 400ms);
      // Well below the 10 s pause, so a gap this short means both sends belong to the same cycle.
      EXPECT_LT(gap, 5000ms);
    }
  }
}

// Four attempts are the limit, so AcksLast is the latest acknowledgement that still counts. In
// AcksAnotherKey the server answers, but with a key 1000 off, and the agent treats that like
// silence. The case names become test names, for which GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, RegistrationCycleTest,
    ::testing::Values(CycleCase{"AcksFirst", 1, 0, {kConnected}},
                      CycleCase{"AcksThird", 3, 0, {kFailed, kFailed, kConnected}},
                      CycleCase{"AcksLast", 4, 0, {kFailed, kFailed, kFailed, kConnected}},
                      CycleCase{"Silent", 0, 0, {kFailed, kFailed, kFailed, kFailed}},
                      CycleCase{"AcksAnotherKey", 1, 1000, {kFailed, kFailed, kFailed, kFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

// Crosses one cycle boundary: the next cycle registers again under a new key.
TEST_F(RegistrationTest, NextCycleComesAfterTheTenSecondPauseWithANewKey) {
  ASSERT_TRUE(agent->Start());
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 2, 20s));
  // The second Connected comes about 400 ms after the second Attach, so the Attach count alone
  // would be too early for the text check below.
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", kConnected, 5s, 2));
  const std::vector<peer::ControlMessage> attaches = Attaches();
  ASSERT_EQ(attaches.size(), 2u);
  EXPECT_EQ(attaches[0].key, 1);
  EXPECT_EQ(attaches[1].key, 2);
  // The attempt's 400 ms and the 10 s pause, timed on the agent's side.
  std::vector<Clock::time_point> sends;
  // Matches by prefix because the key differs from cycle to cycle.
  for (const LoggedText& logged : log.All()) {
    if (logged.text.rfind("ActionManager2.SendAttach( Key: ", 0) == 0) {
      sends.push_back(logged.when);
    }
  }
  ASSERT_EQ(sends.size(), 2u);
  const auto gap = sends[1] - sends[0];
  // 400 ms for the acknowledged attempt plus 10000 ms of pause. The upper bound leaves room for a
  // slow machine.
  EXPECT_GE(gap, 10400ms);
  EXPECT_LT(gap, 16000ms);
  EXPECT_EQ(log.Texts("ConnectionStatus"), (std::vector<std::string>{kConnected, kConnected}));
}

TEST_F(RegistrationTest, StopWithAnAcknowledgingServerReleasesOnceAndEndsBothLoops) {
  StartAgent();
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", kConnected, 5s));
  const auto started = Clock::now();
  EXPECT_TRUE(agent->Stop());
  // Shorter than the 10 s pause the registration task is in, so Stop has to cut that pause short.
  EXPECT_LT(Clock::now() - started, 5s);

  const std::vector<peer::ControlMessage> releases = Releases();
  ASSERT_EQ(releases.size(), 1u);
  // Attach and Release draw on one counter: the Attach took 1.
  EXPECT_EQ(releases[0].key, 2);
  EXPECT_EQ(releases[0].content, DescriptionBytes("", "", false, "6.1.0.18"));
  // The registration task ends first, in its pause; Stop still waits for the receive task.
  EXPECT_EQ(log.Count("Trace", "ActionManager2.ReceiveProcessTask() - FINISHED"), 1u);
  EXPECT_TRUE(WaitForFinished("ConnectProcessTask"));
  EXPECT_TRUE(log.Texts("ConnectionStatus") == std::vector<std::string>{kConnected});
  // Ending the pause early must not let the loop begin another cycle.
  EXPECT_EQ(Attaches().size(), 1u);
}

TEST_F(RegistrationTest, StopWithASilentServerSendsFourReleasesUnderOneKey) {
  peer.AckAttachAttempt(0);
  peer.AckRelease(false);
  StartAgent();
  // Stop may come while Attach attempts are still going on. They all share key 1, so the Releases
  // get key 2 however many were sent. Without an acknowledgement Stop uses up its four attempts
  // and returns false.
  EXPECT_FALSE(agent->Stop());
  const std::vector<peer::ControlMessage> releases = Releases();
  ASSERT_EQ(releases.size(), 4u);
  for (const peer::ControlMessage& release : releases) {
    EXPECT_EQ(release.key, 2);
  }
  EXPECT_EQ(log.Count("Trace", "ActionManager2.ReceiveProcessTask() - FINISHED"), 1u);
}

TEST_F(RegistrationTest, ReleasingAStoppedManagerDoesNotWaitOutThePause) {
  StartAgent();
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", kConnected, 5s));
  EXPECT_TRUE(agent->Stop());
  const auto released = Clock::now();
  // The receive loop may hold the manager for the rest of its round.
  const std::weak_ptr<ActionManager2> gone = agent;
  // Drops the test's own reference; the weak pointer shows when the last one goes without keeping
  // the manager alive.
  agent.reset();
  while (!gone.expired() && Clock::now() - released < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  // The loop above gives up after 5 s, but the manager must be gone within 3 s, far less than the
  // 10 s pause.
  EXPECT_LT(Clock::now() - released, 3s);
  EXPECT_EQ(log.Count("Trace", "ActionManager2.ConnectProcessTask() - FINISHED"), 1u);
  EXPECT_EQ(log.Count("Trace", "ActionManager2.ReceiveProcessTask() - FINISHED"), 1u);
  EXPECT_EQ(Attaches().size(), 1u);
}

struct BadStartCase {
  const char* name;
  const char* host;  // nullptr: no host at all
  std::int32_t port;
};

void PrintTo(const BadStartCase& c, std::ostream* os) { *os << c.name; }

class BadStartTest : public RegistrationTest, public ::testing::WithParamInterface<BadStartCase> {};

// A start that fails sends nothing; Stop then tries its Releases, which fail,
// and reports the missing tasks.
TEST_P(BadStartTest, FailsWithTheDebugTextAndSendsNothing) {
  const BadStartCase& bad = GetParam();
  // No host at all is a case of its own: the agent gets a null pointer and no HostName is built.
  agent->HostName(bad.host == nullptr ? nullptr
                                      : std::make_shared<const platform::HostName>(bad.host));
  agent->Port(bad.port);
  EXPECT_FALSE(agent->Start());
  const std::vector<std::string> debug = log.Texts("Debug");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].rfind("ActionManager2.Start() Exception:", 0), 0u) << debug[0];
  // Together with the prefix check this demands a message after the colon. Its wording depends on
  // the case, so it is not compared here.
  EXPECT_NE(debug[0], "ActionManager2.Start() Exception:");

  log.Clear();
  EXPECT_FALSE(agent->Stop());
  // No Attach took a key, so the Releases start at 1. A send that fails still uses up an attempt,
  // hence four of each trace; the endpoint is null because Start never got as far as setting it.
  EXPECT_EQ(log.Count("Trace", "ActionManager2.SendRelease( Key: 1 )"), 4u);
  EXPECT_EQ(log.Count("Trace",
                      "ActionManager2.ClientSend() - EXCEPTION: Value cannot be null. "
                      "(Parameter 'remoteEP')"),
            4u);
  EXPECT_EQ(log.Texts("Debug"),
            std::vector<std::string>{
                "ActionManager2.Stop() Exception: Object reference not set to an instance of an "
                "object."});
  EXPECT_EQ(peer.Socket().Count(), 0u);
  EXPECT_EQ(log.Count("Trace", "ActionManager2.SendAttach( Key: 1 )"), 0u);
}

// A name that is no IP address, a missing host, and a port just past each end of the range 0 to
// 65535.
INSTANTIATE_TEST_SUITE_P(Hosts, BadStartTest,
                         ::testing::Values(BadStartCase{"DnsName", "localhost", 11005},
                                           BadStartCase{"NoHost", nullptr, 11005},
                                           BadStartCase{"PortOutOfRange", "127.0.0.1", 65536},
                                           BadStartCase{"NegativePort", "127.0.0.1", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationTest, DnsNameStartTellsTheParseError) {
  agent->HostName(std::make_shared<const platform::HostName>("localhost"));
  EXPECT_FALSE(agent->Start());
  EXPECT_EQ(log.Texts("Debug"), std::vector<std::string>{"ActionManager2.Start() Exception:An "
                                                         "invalid IP address was specified."});
  // The address is parsed before GetLocalIPEndPoint(), whose trace comes second in a good start
  // and is missing here.
  EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager2.Start()"});
}

TEST_F(RegistrationTest, DatagramFromAnotherPortOfTheServerHostIsNotDispatched) {
  peer.AckAttachAttempt(0);
  StartAgent();
  // Same host address as the server but another port, so only a check of the port can tell the two
  // apart.
  peer::PeerSocket stranger;
  stranger.Send(protocol::CmdBuilder::Construct(50, PellixCmdType::Ping, std::nullopt),
                peer.Agent());
  std::this_thread::sleep_for(200ms);
  // The server's own Ping shows that the agent was dispatching all along, so the silence about key
  // 50 is not just a dead receive loop. The waits before and after give a wrongly accepted Ping
  // time to show up.
  peer.SendCommand(51, PellixCmdType::Ping);
  ASSERT_TRUE(peer.WaitForMessage(PellixCmdType::CommandNotSupported, 51, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stranger.Count(), 0u);
  EXPECT_EQ(log.Count("Trace",
                      "ActionManager2.ProcessCommands(Valid Command: True, Command: "
                      "Ping, Key: 50)"),
            0u);
  // One reply, the one to key 51: the stranger's Ping was not answered to the server either.
  EXPECT_TRUE(peer.Messages(PellixCmdType::CommandNotSupported).size() == 1u);
}

class ClosedServerPortTest : public RegistrationTest {
 protected:
  ClosedServerPortTest() {
    // Lends its port number and closes when the constructor ends, leaving a port on which nobody
    // listens.
    peer::PeerSocket gone;
    agent->Port(gone.Port());
  }
};

TEST_F(ClosedServerPortTest, AgentKeepsRegisteringWithoutFailing) {
  ASSERT_TRUE(agent->Start());
  // Four failures make up a full cycle, so the agent is in its pause when Stop is called.
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", kFailed, 20s, 4));
  EXPECT_EQ(log.Count("Trace", "ActionManager2.SendAttach( Key: 1 )"), 4u);
  EXPECT_FALSE(agent->Stop());
  EXPECT_TRUE(WaitForFinished("ReceiveProcessTask"));
  // A refused datagram must not surface as an exception, unlike the sends without an endpoint in
  // BadStartTest.
  for (const std::string& trace : log.Texts("Trace")) {
    EXPECT_EQ(trace.find("EXCEPTION"), std::string::npos) << trace;
  }
}

// The refusal of the first Attach must reach a later send, although the receive
// loop is the one waiting when it arrives.
TEST_F(ClosedServerPortTest, RefusalShowsAsTheSocketErrorName) {
  ASSERT_TRUE(agent->Start());
  // On Linux a pending socket error is reported to one call and then cleared. If the receive loop
  // took it and kept it to itself, no send would see the refusal and this text would not come.
  EXPECT_TRUE(log.WaitFor("Status", "ConnectionRefused", 10s));
  EXPECT_TRUE(log.WaitFor("ConnectionStatus", kFailed, 10s, 4));
}

}  // namespace
}  // namespace pellix::control::testing
