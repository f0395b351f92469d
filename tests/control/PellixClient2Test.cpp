/*
 * Starts and stops a PellixClient2 against a ControlPeer on loopback, then checks the texts its
 * events raised and the datagrams the peer received. The log is subscribed before a test body
 * runs, so it also holds the first text of Start. Exact sequences are compared for the calling
 * thread, or for the whole log where no manager exists, because the order of texts from the
 * manager's threads can vary. Tests that look at a later call take Mark() first and pass it to
 * CallTexts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ControlPeer.h"
#include "EventLog.h"
#include "control/PellixClient2.h"

namespace pellix::control::testing {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;

// An expected text has no time of its own, so the last two members stay empty. The comparisons
// below hold only while LoggedText's equality leaves them out.
LoggedText Text(const char* event, const std::string& text) { return {event, text, {}, {}}; }

class PellixClient2Test : public ::testing::Test {
 protected:
  PellixClient2Test() {
    client.Address("127.0.0.1");
    client.Port(peer.Port());
    client.Name("Bench 1");
    client.SerialNumber("777");
    log.Listen(client);
  }

  // The texts the last call raised on this thread, that is the client's own
  // and those of the manager's start and stop (its loops raise on others).
  std::vector<LoggedText> CallTexts(std::size_t from) const {
    // The mark must come from the same log with no Clear() in between, or the erase runs past the
    // end. Example: a first Start leaves 5 texts, so Mark() is 5; a second Start adds 3, and
    // erasing 5 of the 8 leaves those 3.
    std::vector<LoggedText> mine = log.OnThisThread();
    mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(from));
    return mine;
  }

  std::size_t Mark() const { return log.OnThisThread().size(); }

  // The order matters: the client is destroyed first, while the log it raises into and the peer it
  // sends to still exist.
  peer::ControlPeer peer;
  EventLog log;
  PellixClient2 client;
};

TEST_F(PellixClient2Test, StartRaisesItsTextsAroundTheManagersStart) {
  client.Start();
  EXPECT_EQ(CallTexts(0),
            (std::vector<LoggedText>{Text("DebugUpdate", "PellixClient.Start()"),
                                     Text("PellixUpdate", "Running"),
                                     Text("DebugUpdate", "ActionManager2.Start()"),
                                     Text("DebugUpdate", "ActionManager2.GetLocalIPEndPoint()"),
                                     Text("StatusUpdate", "Pellix Client Started")}));
  // This text comes from the registration loop on another thread, so it is waited for and is not
  // part of CallTexts(0).
  EXPECT_TRUE(log.WaitFor("ConnectionUpdate", "Connected", 5s));
  const auto attach = peer.Messages(PellixCmdType::Attach);
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_EQ(attach[0].key, 1);
  client.Stop();
}

TEST_F(PellixClient2Test, SecondStartOnlySaysConnected) {
  client.Start();
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 5s));
  const std::size_t mark = Mark();
  client.Start();
  EXPECT_EQ(CallTexts(mark), (std::vector<LoggedText>{Text("DebugUpdate", "PellixClient.Start()"),
                                                      Text("PellixUpdate", "Running"),
                                                      Text("ConnectionUpdate", "Connected")}));
  client.Stop();
  // Still one Attach after both Starts: the second one found the running manager and made no
  // other.
  EXPECT_EQ(peer.Messages(PellixCmdType::Attach).size(), 1u);
}

TEST_F(PellixClient2Test, StopEndsWithItsThreeTextsAfterTheManagersStop) {
  client.Start();
  ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Connected", 5s));
  const std::size_t mark = Mark();
  client.Stop();
  const std::vector<LoggedText> texts = CallTexts(mark);
  // Two leading and three closing texts are fixed; what the manager raises between them is left
  // open. The size check keeps the two groups from overlapping and texts.end() - 3 within the
  // vector.
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], Text("DebugUpdate", "PellixClient.Stop()"));
  EXPECT_EQ(texts[1], Text("DebugUpdate", "ActionManager2.Stop()"));
  EXPECT_EQ(std::vector<LoggedText>(texts.end() - 3, texts.end()),
            (std::vector<LoggedText>{Text("StatusUpdate", "Pellix Client Stopped"),
                                     Text("ConnectionUpdate", "No Connection"),
                                     Text("PellixUpdate", "Stopped")}));
  EXPECT_EQ(peer.Messages(PellixCmdType::Release).size(), 1u);
}

TEST_F(PellixClient2Test, StopBeforeStartOnlyTraces) {
  client.Stop();
  EXPECT_EQ(log.All(), std::vector<LoggedText>{Text("DebugUpdate", "PellixClient.Stop()")});
}

TEST_F(PellixClient2Test, RefusedAddressCreatesNoManagerAndTheNextStartTriesAgain) {
  client.Address("not a host!");
  client.Start();
  EXPECT_EQ(log.All(),
            (std::vector<LoggedText>{
                Text("DebugUpdate", "PellixClient.Start()"), Text("PellixUpdate", "Running"),
                Text("PellixUpdate", "Stopped"), Text("ConnectionUpdate", "Invalid Host Name"),
                Text("DebugUpdate", "PellixClient.Start() Exception: The hostname is invalid.")}));
  // With the log emptied, the single Stop text shows that no manager was there to be stopped.
  log.Clear();
  client.Stop();
  EXPECT_EQ(log.All(), std::vector<LoggedText>{Text("DebugUpdate", "PellixClient.Stop()")});

  client.Address("127.0.0.1");
  client.Start();
  EXPECT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 5s));
  client.Stop();
}

// A name the host object takes but the manager cannot use: the manager stays
// until Stop, which fails its Releases.
TEST_F(PellixClient2Test, DnsNameStartsAManagerThatCannotConnect) {
  client.Address("localhost");
  client.Start();
  EXPECT_EQ(CallTexts(0),
            (std::vector<LoggedText>{Text("DebugUpdate", "PellixClient.Start()"),
                                     Text("PellixUpdate", "Running"),
                                     Text("DebugUpdate", "ActionManager2.Start()"),
                                     Text("DebugUpdate",
                                          "ActionManager2.Start() Exception:An invalid IP "
                                          "address was specified."),
                                     Text("StatusUpdate", "Pellix Client Started")}));
  const std::size_t mark = Mark();
  client.Start();
  // Connected here means only that a manager exists; nothing has reached the peer, as the last
  // check shows.
  EXPECT_EQ(CallTexts(mark).back(), Text("ConnectionUpdate", "Connected"));
  client.Stop();
  EXPECT_EQ(log.Count("DebugUpdate",
                      "ActionManager2.Stop() Exception: Object reference not set to an instance "
                      "of an object."),
            1u);
  EXPECT_EQ(log.All().back(), Text("PellixUpdate", "Stopped"));
  EXPECT_EQ(peer.Socket().Count(), 0u);
}

TEST_F(PellixClient2Test, StartStopStartMakesANewManagerWithFreshKeysAndCurrentSettings) {
  client.Start();
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 5s));
  client.Stop();
  client.Name("Renamed");
  client.Start();
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 2, 5s));
  client.Stop();

  const auto attaches = peer.Messages(PellixCmdType::Attach);
  const auto releases = peer.Messages(PellixCmdType::Release);
  ASSERT_EQ(attaches.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  // Each manager counts its keys from 1: Attach takes 1 and Release 2. A manager kept across the
  // Stop would have gone on with 3 and 4, and from the same source port.
  EXPECT_EQ(attaches[0].key, 1);
  EXPECT_EQ(releases[0].key, 2);
  EXPECT_EQ(attaches[1].key, 1);
  EXPECT_EQ(releases[1].key, 2);
  EXPECT_NE(attaches[0].sender.sin_port, attaches[1].sender.sin_port);
  const auto named = [](const peer::ControlMessage& m, const std::string& name) {
    const std::string text(m.content->begin(), m.content->end());
    return text.find(name) != std::string::npos;
  };
  EXPECT_TRUE(named(attaches[0], "Bench 1"));
  EXPECT_TRUE(named(attaches[1], "Renamed"));
}

// A client destroyed without Stop while a manager thread is inside one of its
// handlers: the destructor returns only once that handler is over.
TEST_F(PellixClient2Test, DestructorWaitsOutAHandlerRunningOnAManagerThread) {
  // Held through a shared_ptr that the handler copies, so a handler still running after the test
  // body would write to live memory.
  struct Watch {
    std::atomic<bool> entered{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> ranAfterDestructor{false};
    std::atomic<bool> over{false};
  };
  const auto watch = std::make_shared<Watch>();
  auto doomed = std::make_unique<PellixClient2>();
  doomed->Address("127.0.0.1");
  doomed->Port(peer.Port());
  doomed->Name("Doomed");
  const std::thread::id starter = std::this_thread::get_id();
  doomed->DebugUpdate.Subscribe([watch, starter](const PellixClient2& sender, const std::string&) {
    // Start raises DebugUpdate on the test's own thread too; sleeping there would only delay
    // Start. The exchange lets just the first call from a manager thread go on, so there is one
    // handler to wait for.
    if (std::this_thread::get_id() == starter || watch->entered.exchange(true)) {
      return;
    }
    std::this_thread::sleep_for(200ms);
    // Reads the client: freed memory if the destructor did not wait.
    if (watch->destroyed || sender.Name() != "Doomed") {
      watch->ranAfterDestructor = true;
    }
    watch->over = true;
  });
  doomed->Start();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!watch->entered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(watch->entered);
  // The handler is at this point somewhere in its 200 ms sleep. A destructor that waits returns
  // after over is set; one that does not returns early, and the handler then wakes to find
  // destroyed set. The 300 ms sleep below outlasts the handler, so that late wake-up is seen
  // before the final check.
  doomed.reset();
  watch->destroyed = true;
  EXPECT_TRUE(watch->over);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(watch->ranAfterDestructor);
}

// The manager's Trace texts, such as ActionManager2.Start(), leave the client as DebugUpdate, so
// TraceUpdate stays silent through a whole run. The Attach and the Release at the peer prove that
// the run took place.
TEST_F(PellixClient2Test, TraceUpdateAloneHearsNothing) {
  PellixClient2 quiet;
  quiet.Address("127.0.0.1");
  quiet.Port(peer.Port());
  std::size_t heard = 0;
  quiet.TraceUpdate.Subscribe([&heard](const PellixClient2&, const std::string&) { ++heard; });
  quiet.Start();
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 5s));
  quiet.Stop();
  EXPECT_EQ(heard, 0u);
  EXPECT_EQ(peer.Messages(PellixCmdType::Release).size(), 1u);
}

}  // namespace
}  // namespace pellix::control::testing
