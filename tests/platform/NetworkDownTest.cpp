// Runs in a network namespace of its own, whose loopback interface starts down.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "IsolatedNetwork.h"
#include "PeerSocket.h"
#include "platform/DatagramSocket.h"
#include "platform/UdpSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A port of the namespace's own.
constexpr std::uint16_t kServerPort = 11005;

Endpoint Server() { return Endpoint(asio::ip::address_v4::loopback(), kServerPort); }

// Each test connects while the network is not there yet.
class NetworkDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer::IsolatedNetwork::Entered()) {
      GTEST_SKIP() << "needs a network namespace of its own (CAP_SYS_ADMIN)";
    }
    peer::IsolatedNetwork::StartDown();
  }
};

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

}  // namespace
}  // namespace pellix::platform
