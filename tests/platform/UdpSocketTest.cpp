#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "platform/UdpSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Endpoint Loopback(std::uint16_t port) { return Endpoint(asio::ip::address_v4::loopback(), port); }

// A socket connected to a peer, with every dispatched datagram recorded.
class UdpSocketTest : public ::testing::Test {
 protected:
  UdpSocketTest() { mSocket.Connect(Loopback(mPeer.Port())); }

  OperationResult Receive(std::int32_t size, std::chrono::milliseconds wait) {
    return mSocket.ReceiveFrom(size, mDone, wait, [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mMutex);
      mDispatched.emplace_back(bytes.begin(), bytes.end());
      mThreads.push_back(std::this_thread::get_id());
    });
  }

  void SendFromPeer(const Bytes& bytes) { mPeer.Send(bytes, ToAgent()); }

  sockaddr_in ToAgent() const { return peer::PeerSocket::Loopback(mSocket.LocalEndpoint().port()); }

  std::vector<Bytes> Dispatched() {
    std::lock_guard lock(mMutex);
    return mDispatched;
  }

  peer::PeerSocket mPeer;
  UdpSocket mSocket;
  std::shared_ptr<AutoResetEvent> mDone = std::make_shared<AutoResetEvent>();
  std::mutex mMutex;
  std::vector<Bytes> mDispatched;
  std::vector<std::thread::id> mThreads;
};

TEST_F(UdpSocketTest, SendCompletesAtOnceAndArrivesWhole) {
  const Bytes data{1, 2, 3, 4, 5};
  const OperationResult result = mSocket.SendTo(data, Loopback(mPeer.Port()), mDone, 1000ms);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.Response(), "Success");
  ASSERT_TRUE(mPeer.WaitForCount(1, 5s));
  EXPECT_EQ(mPeer.Datagrams()[0].bytes, data);
}

TEST_F(UdpSocketTest, QueuedDatagramIsDispatchedOnTheCallingThreadWithItsExactLength) {
  SendFromPeer({9, 8, 7});
  std::this_thread::sleep_for(100ms);
  const OperationResult result = Receive(4096, 1000ms);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(Dispatched(), std::vector<Bytes>{(Bytes{9, 8, 7})});
  EXPECT_EQ(mThreads.at(0), std::this_thread::get_id());
}

TEST_F(UdpSocketTest, ReceiveLeftPostedCompletesOnAnIoThreadExactlyOnce) {
  const OperationResult idle = Receive(4096, 100ms);
  EXPECT_FALSE(idle.completed);
  EXPECT_EQ(idle.Response(), "Operation Timeout");
  SendFromPeer({42});
  for (int i = 0; i < 500 && Dispatched().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(Dispatched(), std::vector<Bytes>{Bytes{42}});
  EXPECT_NE(mThreads.at(0), std::this_thread::get_id());
  // The posted receive is spent: the next call posts a new one.
  EXPECT_FALSE(Receive(4096, 100ms).completed);
  EXPECT_EQ(Dispatched().size(), 1u);
}

TEST_F(UdpSocketTest, DatagramArrivingDuringTheWaitIsDispatchedByTheWaiter) {
  EXPECT_FALSE(Receive(4096, 50ms).completed);  // leaves a receive posted
  std::thread late([this] {
    std::this_thread::sleep_for(200ms);
    SendFromPeer({7, 7});
  });
  const auto started = std::chrono::steady_clock::now();
  const OperationResult result = Receive(4096, 5000ms);
  late.join();
  EXPECT_TRUE(result.completed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
  ASSERT_EQ(Dispatched(), std::vector<Bytes>{(Bytes{7, 7})});
  EXPECT_EQ(mThreads.at(0), std::this_thread::get_id());
}

TEST_F(UdpSocketTest, OversizedDatagramCompletesWithMessageSizeAndIsNotDispatched) {
  SendFromPeer(Bytes(100, 0xAB));
  std::this_thread::sleep_for(100ms);
  const OperationResult result = Receive(50, 1000ms);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.Response(), "MessageSize");
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(UdpSocketTest, DatagramsFromAnotherPortAreNotTakenIn) {
  peer::PeerSocket stranger;
  stranger.Send({6, 6, 6}, ToAgent());
  SendFromPeer({1});
  for (int i = 0; i < 20 && Dispatched().size() < 1; ++i) {
    Receive(4096, 100ms);
  }
  Receive(4096, 200ms);
  EXPECT_EQ(Dispatched(), std::vector<Bytes>{Bytes{1}});
}

TEST(UdpSocketErrorTest, SendingToAClosedPortReportsConnectionRefused) {
  std::uint16_t closedPort;
  {
    peer::PeerSocket gone;
    closedPort = gone.Port();
  }
  UdpSocket socket;
  auto done = std::make_shared<AutoResetEvent>();
  socket.Connect(Loopback(closedPort));
  const Bytes data{1};
  std::atomic<int> dispatched{0};
  auto count = [&](std::span<const std::uint8_t>) { ++dispatched; };
  // The refusal must reach a send even while a receive is posted or waiting.
  for (const auto wait : {20ms, 300ms}) {
    EXPECT_FALSE(socket.ReceiveFrom(16, done, 10ms, count).completed);
    socket.SendTo(data, Loopback(closedPort), done, 1000ms);
    EXPECT_FALSE(socket.ReceiveFrom(16, done, wait, count).completed);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socket.SendTo(data, Loopback(closedPort), done, 1000ms).Response(),
              "ConnectionRefused");
  }
  EXPECT_EQ(dispatched.load(), 0);
}

TEST(UdpSocketErrorTest, NegativeSizesAndUseAfterCloseThrow) {
  UdpSocket socket;
  auto done = std::make_shared<AutoResetEvent>();
  EXPECT_THROW(socket.SetReceiveBufferSize(-1), std::invalid_argument);
  EXPECT_THROW(socket.SetSendBufferSize(-1), std::invalid_argument);
  EXPECT_NO_THROW(socket.SetReceiveBufferSizeForced(8 << 20));
  socket.Close();
  EXPECT_THROW(socket.SendTo(Bytes{1}, Loopback(9), done, 10ms), std::runtime_error);
}

// Close must not return while a completion is still inside its dispatch.
TEST(UdpSocketCloseTest, CloseWaitsForARunningDispatch) {
  peer::PeerSocket peer;
  UdpSocket socket;
  socket.Connect(Loopback(peer.Port()));
  auto done = std::make_shared<AutoResetEvent>();
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  auto dispatch = [&](std::span<const std::uint8_t>) {
    inside = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  };
  EXPECT_FALSE(socket.ReceiveFrom(16, done, 10ms, dispatch).completed);
  peer.Send({1}, peer::PeerSocket::Loopback(socket.LocalEndpoint().port()));
  for (int i = 0; i < 5000 && !inside; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(inside.load());
  socket.Close();
  EXPECT_TRUE(finished.load());
}

TEST(UdpSocketCloseTest, CloseEndsAWaitBlockedInTheKernel) {
  peer::PeerSocket peer;
  UdpSocket socket;
  socket.Connect(Loopback(peer.Port()));
  auto done = std::make_shared<AutoResetEvent>();
  std::atomic<bool> dispatched{false};
  OperationResult result{true, SocketError::Success};
  std::thread waiter([&] {
    result = socket.ReceiveFrom(16, done, 20000ms,
                                [&](std::span<const std::uint8_t>) { dispatched = true; });
  });
  std::this_thread::sleep_for(200ms);
  const auto closing = std::chrono::steady_clock::now();
  socket.Close();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
  EXPECT_FALSE(result.completed);
  EXPECT_FALSE(dispatched.load());
}

// A refusal that the kernel reports for an earlier datagram, picked up by a
// receive or by the next send itself, is reported with that send, which still goes.
TEST(UdpSocketRefusalTest, RefusedDatagramDoesNotSwallowTheNextOne) {
  for (const bool receiveMeanwhile : {false, true}) {
    SCOPED_TRACE(receiveMeanwhile ? "a receive picks up the refusal" : "no receive meanwhile");
    std::uint16_t port;
    {
      peer::PeerSocket gone;
      port = gone.Port();
    }
    UdpSocket socket;
    auto done = std::make_shared<AutoResetEvent>();
    socket.Connect(Loopback(port));
    const auto ignore = [](std::span<const std::uint8_t>) {};
    EXPECT_EQ(socket.SendTo(Bytes{1}, Loopback(port), done, 1000ms).Response(), "Success");
    std::this_thread::sleep_for(100ms);  // the ICMP refusal comes back meanwhile
    if (receiveMeanwhile) {
      EXPECT_FALSE(socket.ReceiveFrom(16, done, 100ms, ignore).completed);
    }
    peer::PeerSocket back(port);
    const OperationResult next = socket.SendTo(Bytes{2}, Loopback(port), done, 1000ms);
    EXPECT_TRUE(next.completed);
    EXPECT_EQ(next.Response(), "ConnectionRefused");
    ASSERT_TRUE(back.WaitForCount(1, 5s));
    EXPECT_EQ(back.Datagrams()[0].bytes, Bytes{2});
  }
}

// Short waits that end around each arrival hand receives back and forth
// between the waiting callers and the I/O threads: still each datagram is
// dispatched once, whoever completes it.
TEST(UdpSocketHandOverTest, EveryDatagramIsDispatchedOnceAcrossWaitsAndIoThreads) {
  constexpr int kDatagrams = 300;
  std::mutex mutex;
  std::vector<int> seen(kDatagrams, 0);
  std::atomic<int> total{0};
  peer::PeerSocket peer;
  UdpSocket socket;
  socket.Connect(Loopback(peer.Port()));
  const sockaddr_in agent = peer::PeerSocket::Loopback(socket.LocalEndpoint().port());
  const auto record = [&](std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    ++seen.at(bytes[0] | bytes[1] << 8);
    ++total;
  };
  std::atomic<bool> stop{false};
  const auto receiveLoop = [&](std::chrono::milliseconds wait) {
    auto done = std::make_shared<AutoResetEvent>();
    while (!stop) {
      socket.ReceiveFrom(16, done, wait, record);
    }
  };
  std::thread shortWaits(receiveLoop, 1ms);
  std::thread longerWaits(receiveLoop, 3ms);
  for (int i = 0; i < kDatagrams; ++i) {
    peer.Send({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}, agent);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 1000 * (i % 4)));
  }
  for (int i = 0; i < 1000 && total < kDatagrams; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  shortWaits.join();
  longerWaits.join();
  socket.Close();
  EXPECT_EQ(seen, std::vector<int>(kDatagrams, 1));
}

}  // namespace
}  // namespace pellix::platform
