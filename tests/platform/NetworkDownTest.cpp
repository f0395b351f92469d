// Runs in a network namespace of its own, whose loopback interface starts down.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "IsolatedNetwork.h"
#include "NetworkDownFixture.h"
#include "PeerSocket.h"
#include "UdpStats.h"
#include "platform/DataWriter.h"
#include "platform/DatagramSocket.h"
#include "platform/UdpSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Each test connects while the network is not there yet.
using NetworkDownTest = peer::NetworkDownFixture;

Endpoint Server() {
  return Endpoint(asio::ip::address_v4::loopback(), NetworkDownTest::kServerPort);
}

TEST_F(NetworkDownTest, SocketConnectedWhileDownTakesOnlyTheServersDatagramsOnceUp) {
  UdpSocket socket;
  EXPECT_EQ(socket.Connect(Server()), SocketError::NetworkUnreachable);
  EXPECT_EQ(socket.SendTo(Bytes{0}, Server(), 100ms).Response(), "NetworkUnreachable");
  peer::IsolatedNetwork::SetLoopbackUp(true);
  peer::PeerSocket server(kServerPort);
  peer::PeerSocket stranger;
  const sockaddr_in agent = peer::PeerSocket::Loopback(socket.LocalEndpoint().port());
  std::vector<Bytes> dispatched;
  const auto receiveAll = [&] {
    const auto record = [&](std::span<const std::uint8_t> bytes) {
      dispatched.emplace_back(bytes.begin(), bytes.end());
    };
    while (socket.ReceiveFrom(16, 300ms, record).completed) {
    }
  };
  // Still unconnected, the kernel takes in datagrams from anyone.
  stranger.Send({6}, agent);
  server.Send({1}, agent);
  receiveAll();
  // A send to the server connects the socket now that the network is there.
  EXPECT_EQ(socket.SendTo(Bytes{9}, Server(), 1000ms).Response(), "Success");
  ASSERT_TRUE(server.WaitForCount(1, 5s));
  EXPECT_EQ(server.Datagrams()[0].sender.sin_port, agent.sin_port);
  stranger.Send({7}, agent);
  server.Send({2}, agent);
  receiveAll();
  EXPECT_EQ(dispatched, (std::vector<Bytes>{{1}, {2}}));
}

TEST_F(NetworkDownTest, MessageSocketConnectFailsWhileDownAndConnectsAgainOnceUp) {
  DatagramSocket socket;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> received;
  socket.MessageReceived.Subscribe([&](const DatagramSocket&, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    received.emplace_back(bytes.begin(), bytes.end());
    changed.notify_all();
  });
  const auto connect = [&] {
    socket.ConnectAsync(HostName("127.0.0.1"), std::to_string(kServerPort)).get();
  };
  try {
    connect();
    ADD_FAILURE() << "the connect did not fail";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "NetworkUnreachable");
  }
  EXPECT_THROW(socket.Send(Bytes{0}), std::runtime_error);
  peer::IsolatedNetwork::SetLoopbackUp(true);
  peer::PeerSocket server(kServerPort);
  peer::PeerSocket stranger;
  connect();
  EXPECT_EQ(socket.Send(Bytes{9}), SocketError::Success);
  ASSERT_TRUE(server.WaitForCount(1, 5s));
  stranger.Send({6}, server.Datagrams()[0].sender);
  server.Reply({1});
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return !received.empty(); }));
  changed.wait_for(lock, 200ms, [&] { return received.size() > 1; });
  EXPECT_EQ(received, std::vector<Bytes>{Bytes{1}});
}

// The loopback interface up but slow, so that a sender's buffer fills.
class SlowNetworkTest : public NetworkDownTest {
 protected:
  void SetUp() override {
    NetworkDownTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    peer::IsolatedNetwork::SetLoopbackUp(true);
    // A datagram of 1000 bytes leaves about once a second.
    if (!peer::IsolatedNetwork::SlowLoopback(1000)) {
      GTEST_SKIP() << "needs tc to slow the loopback interface";
    }
    server.emplace(kServerPort);  // answers no datagram with a refusal
  }

  std::optional<peer::PeerSocket> server;
  const Bytes datagram = Bytes(1000, 7);
};

// A send that cannot go within its wait is over when the wait ends: nothing
// is reported, and the datagram does not go later.
TEST_F(SlowNetworkTest, SendThatCannotGoInItsWaitEndsAtItsDeadline) {
  UdpSocket socket;
  ASSERT_EQ(socket.Connect(Server()), SocketError::Success);
  socket.SetSendBufferSize(0);  // the system's least: two datagrams fill it
  std::size_t queued = 0;
  const auto fill = [&] {
    while (queued < 1000 && socket.SendTo(datagram, Server(), 0ms).completed) {
      ++queued;
    }
  };
  fill();
  ASSERT_LT(queued, 1000u) << "the send buffer never filled";
  // Right after a datagram left, the next leaves a second later.
  ASSERT_TRUE(server->WaitForCount(2, 5s));
  fill();
  const auto started = std::chrono::steady_clock::now();
  const OperationResult result = socket.SendTo(Bytes(1000, 9), Server(), 200ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.Response(), "Operation Timeout");
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 600ms);
  EXPECT_TRUE(server->WaitForCount(queued, 10s));
  std::this_thread::sleep_for(1500ms);
  const std::vector<peer::Datagram> arrived = server->Datagrams();
  EXPECT_EQ(arrived.size(), queued);
  for (const peer::Datagram& d : arrived) {
    EXPECT_EQ(d.bytes, datagram);
  }
}

// A send that had to wait may meet the refusal of an earlier datagram
// instead of going: it reports completion only for a datagram that went.
TEST_F(SlowNetworkTest, WaitingSendReportsCompletionOnlyOnceItsDatagramWent) {
  const Endpoint closed(asio::ip::address_v4::loopback(), kServerPort + 1);
  UdpSocket socket;
  ASSERT_EQ(socket.Connect(closed), SocketError::Success);
  socket.SetSendBufferSize(0);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    for (int queued = 0; queued < 1000 && socket.SendTo(datagram, closed, 0ms).completed;) {
      ++queued;
    }
    const std::optional<std::uint64_t> before = peer::UdpStats::Counter("OutDatagrams");
    const OperationResult result = socket.SendTo(Bytes(1000, 9), closed, 3000ms);
    const std::optional<std::uint64_t> after = peer::UdpStats::Counter("OutDatagrams");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after - *before, result.completed ? 1u : 0u) << result.Response();
  }
}

// The message socket never makes its sender wait: a datagram that cannot go
// at once is reported so at once, and the writer throws its name.
TEST_F(SlowNetworkTest, MessageSocketReportsADatagramThatCannotGoAtOnce) {
  DatagramSocket socket;
  socket.ConnectAsync(HostName("127.0.0.1"), std::to_string(kServerPort)).get();
  SocketError error = SocketError::Success;
  for (int sent = 0; sent < 100'000 && error == SocketError::Success; ++sent) {
    error = socket.Send(datagram);
  }
  EXPECT_EQ(error, SocketError::WouldBlock);
  DataWriter writer(socket);
  writer.WriteBytes(datagram);
  try {
    writer.StoreAsync();
    ADD_FAILURE() << "the store did not fail";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "WouldBlock");
  }
}

}  // namespace
}  // namespace pellix::platform
