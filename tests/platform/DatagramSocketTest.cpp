#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "platform/DataWriter.h"
#include "platform/DatagramSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A socket connected by name to a peer on 127.0.0.1, recording what it receives.
class DatagramSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket.MessageReceived.Subscribe(
        [this](const DatagramSocket& sender, std::span<const std::uint8_t> message) {
          std::lock_guard lock(mutex);
          received.emplace_back(message.begin(), message.end());
          // Latches: one message naming another socket leaves it false for the rest of the test.
          fromSender = fromSender && &sender == &socket;
          threads.push_back(std::this_thread::get_id());
          changed.notify_all();
        });
  }

  void Connect() { socket.ConnectAsync(HostName("localhost"), std::to_string(peer.Port())).get(); }

  bool WaitForReceived(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return received.size() >= count; });
  }

  peer::PeerSocket peer;
  DatagramSocket socket;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> received;
  std::vector<std::thread::id> threads;
  bool fromSender = true;
};

// Writes gather until StoreAsync: {1, 2} and {3} leave as one datagram of three bytes, and the
// next 3000 bytes as a second.
TEST_F(DatagramSocketTest, StoresLeaveAsWholeDatagramsToTheResolvedPeer) {
  Connect();
  DataWriter writer(socket);
  writer.WriteBytes(Bytes{1, 2});
  writer.WriteBytes(Bytes{3});
  writer.StoreAsync();
  writer.WriteBytes(Bytes(3000, 7));
  writer.StoreAsync();
  ASSERT_TRUE(peer.WaitForCount(2, 5s));
  const auto datagrams = peer.Datagrams();
  EXPECT_EQ(datagrams[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(datagrams[1].bytes, Bytes(3000, 7));
}

TEST_F(DatagramSocketTest, MessagesArriveWholeOnAThreadOfTheirOwn) {
  Connect();
  socket.Send(Bytes{9});
  ASSERT_TRUE(peer.WaitForCount(1, 5s));
  // Long enough that a receiver with a small buffer would cut it, which the exact comparison below
  // would show.
  const Bytes big(4500, 0x5A);
  peer.Reply(Bytes{1, 2, 3});
  peer.Reply(big);
  ASSERT_TRUE(WaitForReceived(2));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received[0], (Bytes{1, 2, 3}));
  EXPECT_EQ(received[1], big);
  EXPECT_TRUE(fromSender);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(DatagramSocketTest, DatagramsFromAnotherPortAreNotReceived) {
  Connect();
  peer::PeerSocket stranger;
  socket.Send(Bytes{9});
  ASSERT_TRUE(peer.WaitForCount(1, 5s));
  // The recorded sender is the socket's own address, so this datagram is aimed correctly and only
  // its source port is wrong.
  stranger.Send(Bytes{6, 6, 6}, peer.Datagrams()[0].sender);
  peer.Reply(Bytes{1});
  ASSERT_TRUE(WaitForReceived(1));
  // Leaves time for a wrongly accepted datagram to show up after the wait has ended.
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, (std::vector<Bytes>{{1}}));
}

TEST_F(DatagramSocketTest, ConnectFailuresAndSendsBeforeConnectThrow) {
  EXPECT_THROW(socket.Send(Bytes{1}), std::runtime_error);
  EXPECT_ANY_THROW(socket.ConnectAsync(HostName("localhost"), "no-such-service").get());
  EXPECT_ANY_THROW(socket.ConnectAsync(HostName("localhost"), "-5").get());
}

TEST_F(DatagramSocketTest, ClosedSocketRefusesSendsAndRaisesNothing) {
  Connect();
  socket.Send(Bytes{9});
  ASSERT_TRUE(peer.WaitForCount(1, 5s));
  socket.Close();
  EXPECT_THROW(socket.Send(Bytes{1}), std::runtime_error);
  // The peer still holds the old address, so the reply is really sent; the pause gives it time to
  // be raised wrongly.
  peer.Reply(Bytes{1});
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(received.empty());
}

// A handler may let the socket go. The handlers after it in that raise are
// not called: their sender would be gone, and no message is raised once the
// socket is.
TEST(DatagramSocketLifetimeTest, HandlerThatLetsTheSocketGoEndsCleanly) {
  peer::PeerSocket peer;
  auto socket = std::make_unique<DatagramSocket>();
  std::atomic<bool> released{false};
  std::atomic<bool> calledAfter{false};
  socket->MessageReceived.Subscribe([&](const DatagramSocket&, std::span<const std::uint8_t>) {
    socket.reset();
    released = true;
  });
  socket->MessageReceived.Subscribe(
      [&](const DatagramSocket& sender, std::span<const std::uint8_t>) {
        calledAfter = true;
        static_cast<void>(sender.DontFragment());
      });
  socket->ConnectAsync(HostName("127.0.0.1"), std::to_string(peer.Port())).get();
  socket->Send(Bytes{1});
  ASSERT_TRUE(peer.WaitForCount(1, 5s));
  peer.Reply(Bytes{2});
  for (int i = 0; i < 500 && !released; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(released);
  // The receive thread ends on its own once the handler has returned.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(calledAfter);
}

// Connecting to another server takes a socket of its own: the receive thread
// goes on with it, and only the new server's messages are raised.
TEST_F(DatagramSocketTest, ConnectToAnotherServerReceivesFromItAlone) {
  Connect();
  socket.Send(Bytes{9});
  ASSERT_TRUE(peer.WaitForCount(1, 5s));
  peer::PeerSocket next;
  socket.ConnectAsync(HostName("127.0.0.1"), std::to_string(next.Port())).get();
  socket.Send(Bytes{8});
  ASSERT_TRUE(next.WaitForCount(1, 5s));
  peer.Send(Bytes{6}, next.Datagrams()[0].sender);
  next.Reply(Bytes{7});
  ASSERT_TRUE(WaitForReceived(1));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, (std::vector<Bytes>{{7}}));
}

}  // namespace
}  // namespace pellix::platform
