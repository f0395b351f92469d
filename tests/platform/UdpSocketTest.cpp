#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "platform/UdpSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

Endpoint Loopback(std::uint16_t port) { return Endpoint(asio::ip::address_v4::loopback(), port); }

std::uint16_t ClosedPort() {
  const peer::PeerSocket gone;
  return gone.Port();
}

const auto kIgnore = [](std::span<const std::uint8_t>) {};

// A socket connected to a peer, with every dispatched datagram recorded.
class UdpSocketTest : public ::testing::Test {
 protected:
  UdpSocketTest() { EXPECT_EQ(mSocket.Connect(Loopback(mPeer.Port())), SocketError::Success); }

  OperationResult Receive(std::int32_t size, std::chrono::milliseconds wait) {
    return mSocket.ReceiveFrom(size, wait, [this](std::span<const std::uint8_t> bytes) {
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
  std::mutex mMutex;
  std::vector<Bytes> mDispatched;
  std::vector<std::thread::id> mThreads;
};

TEST_F(UdpSocketTest, SendCompletesAtOnceAndArrivesWhole) {
  const Bytes data{1, 2, 3, 4, 5};
  const OperationResult result = mSocket.SendTo(data, Loopback(mPeer.Port()), 1000ms);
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

// A receive whose wait is over leaves nothing behind: the datagram that
// comes afterwards waits in the queue for the next receive.
TEST_F(UdpSocketTest, DatagramAfterAnEndedWaitIsDispatchedOnceByTheNextReceive) {
  const OperationResult idle = Receive(4096, 100ms);
  EXPECT_FALSE(idle.completed);
  EXPECT_EQ(idle.Response(), "Operation Timeout");
  SendFromPeer({42});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Dispatched().empty());
  EXPECT_TRUE(Receive(4096, 1000ms).completed);
  EXPECT_FALSE(Receive(4096, 100ms).completed);
  EXPECT_EQ(Dispatched(), std::vector<Bytes>{Bytes{42}});
  EXPECT_EQ(mThreads.at(0), std::this_thread::get_id());
}

TEST_F(UdpSocketTest, DatagramArrivingDuringTheWaitIsDispatchedByTheWaiter) {
  std::thread late([this] {
    std::this_thread::sleep_for(200ms);
    SendFromPeer({7, 7});
  });
  const auto started = Clock::now();
  const OperationResult result = Receive(4096, 5000ms);
  late.join();
  EXPECT_TRUE(result.completed);
  EXPECT_LT(Clock::now() - started, 4000ms);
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

// The kernel keeps what came before a connect to another peer; the sender
// check keeps it from being dispatched.
TEST_F(UdpSocketTest, DatagramQueuedFromAnEarlierPeerIsNotDispatched) {
  SendFromPeer({1});
  std::this_thread::sleep_for(100ms);
  peer::PeerSocket next;
  EXPECT_EQ(mSocket.Connect(Loopback(next.Port())), SocketError::Success);
  next.Send({2}, ToAgent());
  EXPECT_TRUE(Receive(4096, 1000ms).completed);
  EXPECT_FALSE(Receive(4096, 200ms).completed);
  EXPECT_EQ(Dispatched(), std::vector<Bytes>{Bytes{2}});
}

// A receive made inside a dispatch has a buffer of its own: the outer
// datagram's bytes stay as they came.
TEST_F(UdpSocketTest, ReceiveInsideADispatchLeavesTheOuterDatagramAlone) {
  SendFromPeer(Bytes(16, 0xAA));
  SendFromPeer(Bytes(16, 0xBB));
  std::this_thread::sleep_for(100ms);
  Bytes outerAfter;
  Bytes inner;
  const OperationResult outer =
      mSocket.ReceiveFrom(64, 1000ms, [&](std::span<const std::uint8_t> bytes) {
        // A larger size than the outer receive's, so a shared buffer would grow away.
        mSocket.ReceiveFrom(4096, 1000ms, [&](std::span<const std::uint8_t> nested) {
          inner.assign(nested.begin(), nested.end());
        });
        outerAfter.assign(bytes.begin(), bytes.end());
      });
  EXPECT_TRUE(outer.completed);
  EXPECT_EQ(inner, Bytes(16, 0xBB));
  EXPECT_EQ(outerAfter, Bytes(16, 0xAA));
}

TEST(UdpSocketErrorTest, SendingToAClosedPortReportsConnectionRefused) {
  const std::uint16_t closedPort = ClosedPort();
  UdpSocket socket;
  EXPECT_EQ(socket.Connect(Loopback(closedPort)), SocketError::Success);
  const Bytes data{1};
  std::atomic<int> dispatched{0};
  auto count = [&](std::span<const std::uint8_t>) { ++dispatched; };
  // The refusal must reach a send also after a receive picked it up.
  for (const auto wait : {20ms, 300ms}) {
    EXPECT_FALSE(socket.ReceiveFrom(16, 10ms, count).completed);
    socket.SendTo(data, Loopback(closedPort), 1000ms);
    EXPECT_FALSE(socket.ReceiveFrom(16, wait, count).completed);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socket.SendTo(data, Loopback(closedPort), 1000ms).Response(), "ConnectionRefused");
  }
  EXPECT_EQ(dispatched.load(), 0);
}

TEST(UdpSocketErrorTest, NegativeSizesAndUseAfterCloseThrow) {
  UdpSocket socket;
  EXPECT_THROW(socket.SetReceiveBufferSize(-1), std::invalid_argument);
  EXPECT_THROW(socket.SetSendBufferSize(-1), std::invalid_argument);
  EXPECT_THROW(socket.ReceiveFrom(-1, 10ms, kIgnore), std::invalid_argument);
  EXPECT_NO_THROW(socket.SetReceiveBufferSizeForced(8 << 20));
  socket.Close();
  EXPECT_THROW(socket.SendTo(Bytes{1}, Loopback(9), 10ms), std::runtime_error);
  EXPECT_THROW(socket.ReceiveFrom(16, 10ms, kIgnore), std::runtime_error);
  EXPECT_EQ(socket.LocalEndpoint().port(), 0);
  socket.Close();  // again, after calls that met the closed socket
}

TEST(UdpSocketCloseTest, CloseEndsAWaitBlockedInTheKernel) {
  peer::PeerSocket peer;
  UdpSocket socket;
  socket.Connect(Loopback(peer.Port()));
  std::atomic<bool> dispatched{false};
  OperationResult result{true, SocketError::Success};
  std::thread waiter([&] {
    result =
        socket.ReceiveFrom(16, 20000ms, [&](std::span<const std::uint8_t>) { dispatched = true; });
  });
  std::this_thread::sleep_for(200ms);
  const auto closing = Clock::now();
  socket.Close();
  waiter.join();
  EXPECT_LT(Clock::now() - closing, 10s);
  EXPECT_FALSE(result.completed);
  EXPECT_FALSE(dispatched.load());
}

// Close waits for no dispatch, so two dispatches on two threads that both
// close the socket both go on.
TEST(UdpSocketCloseTest, DispatchesOnTwoThreadsThatBothCloseBothReturn) {
  peer::PeerSocket peer;
  // Left behind on failure: the threads may be stuck with it.
  auto* socket = new UdpSocket();
  socket->Connect(Loopback(peer.Port()));
  auto bothInside = std::make_shared<std::latch>(2);
  const auto closeInside = [socket, bothInside](std::span<const std::uint8_t>) {
    bothInside->arrive_and_wait();
    socket->Close();
  };
  std::vector<std::future<void>> receivers;
  for (int i = 0; i < 2; ++i) {
    auto returned = std::make_shared<std::promise<void>>();
    receivers.push_back(returned->get_future());
    std::thread([socket, closeInside, returned] {
      socket->ReceiveFrom(16, 5000ms, closeInside);
      returned->set_value();
    }).detach();
  }
  const sockaddr_in agent = peer::PeerSocket::Loopback(socket->LocalEndpoint().port());
  peer.Send({1}, agent);
  peer.Send({2}, agent);
  bool returned = true;
  for (std::future<void>& receiver : receivers) {
    returned = returned && receiver.wait_for(10s) == std::future_status::ready;
  }
  ASSERT_TRUE(returned);
  delete socket;
}

// A refusal that the kernel reports for an earlier datagram, picked up by a
// receive or by the next send itself, is reported with that send, which still goes.
TEST(UdpSocketRefusalTest, RefusedDatagramDoesNotSwallowTheNextOne) {
  for (const bool receiveMeanwhile : {false, true}) {
    SCOPED_TRACE(receiveMeanwhile ? "a receive picks up the refusal" : "no receive meanwhile");
    const std::uint16_t port = ClosedPort();
    UdpSocket socket;
    socket.Connect(Loopback(port));
    EXPECT_EQ(socket.SendTo(Bytes{1}, Loopback(port), 1000ms).Response(), "Success");
    std::this_thread::sleep_for(100ms);  // the ICMP refusal comes back meanwhile
    if (receiveMeanwhile) {
      EXPECT_FALSE(socket.ReceiveFrom(16, 100ms, kIgnore).completed);
    }
    peer::PeerSocket back(port);
    const OperationResult next = socket.SendTo(Bytes{2}, Loopback(port), 1000ms);
    EXPECT_TRUE(next.completed);
    EXPECT_EQ(next.Response(), "ConnectionRefused");
    ASSERT_TRUE(back.WaitForCount(1, 5s));
    EXPECT_EQ(back.Datagrams()[0].bytes, Bytes{2});
  }
}

// Hands the kernel an ICMP parameter problem about the agent's own datagram
// to the peer, as a router on the way would send it; false without a raw socket.
bool SendParameterProblem(std::uint16_t agentPort, std::uint16_t peerPort) {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    return false;
  }
  iphdr quoted{};
  quoted.version = 4;
  quoted.ihl = 5;
  quoted.ttl = 64;
  quoted.protocol = IPPROTO_UDP;
  quoted.tot_len = htons(sizeof(iphdr) + sizeof(udphdr) + 1);
  quoted.saddr = quoted.daddr = htonl(INADDR_LOOPBACK);
  udphdr datagram{};
  datagram.source = htons(agentPort);
  datagram.dest = htons(peerPort);
  datagram.len = htons(sizeof(udphdr) + 1);
  icmphdr header{};
  header.type = ICMP_PARAMETERPROB;
  std::uint8_t message[sizeof header + sizeof quoted + sizeof datagram];
  std::memcpy(message + sizeof header, &quoted, sizeof quoted);
  std::memcpy(message + sizeof header + sizeof quoted, &datagram, sizeof datagram);
  std::memcpy(message, &header, sizeof header);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < sizeof message; i += 2) {
    sum += static_cast<std::uint32_t>(message[i] | message[i + 1] << 8);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  header.checksum = static_cast<std::uint16_t>(~(sum + (sum >> 16)));
  std::memcpy(message, &header, sizeof header);
  const sockaddr_in to = peer::PeerSocket::Loopback(0);
  const bool sent = ::sendto(fd, message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(sizeof message);
  ::close(fd);
  return sent;
}

// An ICMP error of any kind concerns a datagram sent earlier: a receive waits
// on past it, and the next send reports it.
TEST(UdpSocketRefusalTest, AnyIcmpErrorIsLeftToTheSendsAndTheReceiveGoesOn) {
  peer::PeerSocket server;
  UdpSocket socket;
  ASSERT_EQ(socket.Connect(Loopback(server.Port())), SocketError::Success);
  const std::uint16_t agentPort = socket.LocalEndpoint().port();
  const sockaddr_in agent = peer::PeerSocket::Loopback(agentPort);
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    if (!SendParameterProblem(agentPort, server.Port())) {
      return;
    }
    std::this_thread::sleep_for(300ms);
    server.Send({5}, agent);
  });
  Bytes dispatched;
  const OperationResult received = socket.ReceiveFrom(
      16, 3000ms,
      [&](std::span<const std::uint8_t> bytes) { dispatched.assign(bytes.begin(), bytes.end()); });
  later.join();
  if (dispatched.empty() && !received.completed) {
    GTEST_SKIP() << "needs a raw socket (CAP_NET_RAW) to forge the ICMP message";
  }
  EXPECT_TRUE(received.completed);
  EXPECT_EQ(received.Response(), "Success");
  EXPECT_EQ(dispatched, Bytes{5});
  const OperationResult next = socket.SendTo(Bytes{6}, Loopback(server.Port()), 1000ms);
  EXPECT_TRUE(next.completed);
  EXPECT_EQ(next.Response(), "SocketError");  // EPROTO has no name of its own
  EXPECT_TRUE(server.WaitForCount(1, 5s));
}

// Whatever the kernel answers a send that Close overtook, the send did not
// complete: a closing socket reports no error.
TEST(UdpSocketCloseTest, SendOvertakenByCloseIsNotCompletedWithAnError) {
  peer::PeerSocket server;
  server.SetRecording(false);
  std::atomic<int> errors{0};
  for (int round = 0; round < 300; ++round) {
    UdpSocket socket;
    socket.Connect(Loopback(server.Port()));
    std::atomic<int> sending{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
      senders.emplace_back([&] {
        try {
          for (;;) {
            const OperationResult result =
                socket.SendTo(Bytes(64, 1), Loopback(server.Port()), 0ms);
            sending.fetch_add(1);
            errors += result.completed && result.error != SocketError::Success ? 1 : 0;
          }
        } catch (const std::runtime_error&) {
          // closed
        }
      });
    }
    while (sending < 8) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
    socket.Close();
    for (std::thread& sender : senders) {
      sender.join();
    }
  }
  EXPECT_EQ(errors.load(), 0);
}

// A connect made while other calls are inside waits for none of them, nor do
// they or the calls made meanwhile wait for it, each keeping to its own
// timeout; the descriptor is connected later by a call that is alone. Close
// returns only once every call is out, so the socket may go at once.
TEST(UdpSocketConnectTest, ConnectAmidCallsWaitsForNoneAndCloseOutwaitsEveryCall) {
  peer::PeerSocket first;
  peer::PeerSocket second;
  // Left behind on failure: the threads may be stuck with it.
  auto* socket = new UdpSocket();
  ASSERT_EQ(socket->Connect(Loopback(first.Port())), SocketError::Success);
  struct Outcome {
    OperationResult result;
    SocketError connect = SocketError::Success;
    Clock::duration took{};
  };
  const auto run = [](std::function<Outcome()> call) {
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = done->get_future();
    std::thread([call = std::move(call), done] {
      const auto started = Clock::now();
      Outcome o = call();
      o.took = Clock::now() - started;
      done->set_value(o);
    }).detach();
    return outcome;
  };
  std::future<Outcome> holder =
      run([socket] { return Outcome{socket->ReceiveFrom(16, 20000ms, kIgnore)}; });
  std::this_thread::sleep_for(200ms);
  std::future<Outcome> connect = run([socket, port = second.Port()] {
    return Outcome{OperationResult{true, SocketError::Success}, socket->Connect(Loopback(port))};
  });
  std::this_thread::sleep_for(100ms);
  std::vector<std::future<Outcome>> sends;
  for (int i = 0; i < 4; ++i) {
    sends.push_back(run([socket, port = second.Port()] {
      return Outcome{socket->SendTo(Bytes{1}, Loopback(port), 1000ms)};
    }));
  }
  std::future<Outcome> shortReceive =
      run([socket] { return Outcome{socket->ReceiveFrom(16, 100ms, kIgnore)}; });
  ASSERT_EQ(connect.wait_for(3s), std::future_status::ready);
  const Outcome connected = connect.get();
  EXPECT_EQ(connected.connect, SocketError::IOPending);
  EXPECT_LT(connected.took, 1000ms);
  for (std::future<Outcome>& send : sends) {
    ASSERT_EQ(send.wait_for(3s), std::future_status::ready);
    const Outcome sent = send.get();
    EXPECT_EQ(sent.result.Response(), "Success");
    EXPECT_LT(sent.took, 1000ms);
  }
  ASSERT_EQ(shortReceive.wait_for(3s), std::future_status::ready);
  const Outcome waited = shortReceive.get();
  EXPECT_FALSE(waited.result.completed);
  EXPECT_GE(waited.took, 90ms);
  EXPECT_LT(waited.took, 1000ms);
  EXPECT_TRUE(second.WaitForCount(4, 5s));
  socket->Close();
  ASSERT_EQ(holder.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(holder.get().result.completed);
  delete socket;
}

void Ignore(int) {}

// Installs a handler for SIGUSR1 for the life of the object.
class SignalHandler {
 public:
  explicit SignalHandler(int flags) {
    struct sigaction action {};
    action.sa_handler = Ignore;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &mPrevious);
  }
  ~SignalHandler() { ::sigaction(SIGUSR1, &mPrevious, nullptr); }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

 private:
  struct sigaction mPrevious {};
};

// Whatever ends a receive's wait early, it returns at its deadline, counted
// from the call's start, and not a whole timeout after the interruption.
TEST(UdpSocketDeadlineTest, AWaitEndedEarlyStillEndsAtTheDeadline) {
  enum class Interruption { Signal, SignalRestart, Refusal };
  struct Case {
    const char* name;
    Interruption interruption;
    std::chrono::milliseconds at;
  };
  const Case cases[] = {
      {"signal without SA_RESTART at 300 ms", Interruption::Signal, 300ms},
      {"signal without SA_RESTART at 900 ms", Interruption::Signal, 900ms},
      {"signal with SA_RESTART at 600 ms", Interruption::SignalRestart, 600ms},
      {"signal with SA_RESTART at 900 ms", Interruption::SignalRestart, 900ms},
      {"refusal of an earlier datagram at 900 ms", Interruption::Refusal, 900ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignalHandler handler(c.interruption == Interruption::SignalRestart ? SA_RESTART : 0);
    const std::uint16_t port = ClosedPort();
    UdpSocket socket;
    socket.Connect(Loopback(port));
    const pthread_t receiver = ::pthread_self();
    const auto started = Clock::now();
    std::thread interrupter([&] {
      std::this_thread::sleep_until(started + c.at);
      if (c.interruption == Interruption::Refusal) {
        socket.SendTo(Bytes{1}, Loopback(port), 1000ms);
      } else {
        ::pthread_kill(receiver, SIGUSR1);
      }
    });
    const OperationResult result = socket.ReceiveFrom(16, 1000ms, kIgnore);
    const auto took = Clock::now() - started;
    interrupter.join();
    EXPECT_FALSE(result.completed);
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 1400ms);
  }
}

// One receive waits at a time; one that waits for its turn keeps to its own
// timeout, whether the turn comes before it ends or not.
TEST(UdpSocketDeadlineTest, AReceiveWaitingForItsTurnKeepsItsOwnTimeout) {
  struct Case {
    std::chrono::milliseconds holder;
    std::chrono::milliseconds waiter;
  };
  for (const Case c : {Case{3000ms, 300ms}, Case{1000ms, 1200ms}}) {
    SCOPED_TRACE(testing::Message()
                 << "holder " << c.holder.count() << " ms, waiter " << c.waiter.count() << " ms");
    peer::PeerSocket peer;
    UdpSocket socket;
    socket.Connect(Loopback(peer.Port()));
    std::thread holder([&] { socket.ReceiveFrom(16, c.holder, kIgnore); });
    std::this_thread::sleep_for(100ms);
    const auto started = Clock::now();
    EXPECT_FALSE(socket.ReceiveFrom(16, c.waiter, kIgnore).completed);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, c.waiter - 10ms);
    EXPECT_LT(took, c.waiter + 400ms);
    socket.Close();
    holder.join();
  }
}

// Short waits that end around each arrival, on two threads: still each
// datagram is dispatched once, by whichever receive takes it.
TEST(UdpSocketSharingTest, EveryDatagramIsDispatchedOnceAcrossShortWaitsOnTwoThreads) {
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
    while (!stop) {
      socket.ReceiveFrom(16, wait, record);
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

// Connects to one peer and another while sends go to the first and receives
// wait: the stored peer and the descriptor change under them (a thread
// sanitizer build checks this).
TEST(UdpSocketSharingTest, ConnectAgainWhileOtherThreadsSendAndReceive) {
  peer::PeerSocket first;
  peer::PeerSocket second;
  UdpSocket socket;
  socket.Connect(Loopback(first.Port()));
  std::atomic<int> sent{0};
  std::atomic<int> failed{0};
  std::thread sender([&] {
    for (; sent < 200; ++sent) {
      failed += socket.SendTo(Bytes{1}, Loopback(first.Port()), 1000ms).Response() != "Success";
      std::this_thread::sleep_for(100us);
    }
  });
  std::thread receiver([&] {
    while (sent < 200) {
      socket.ReceiveFrom(16, 2ms, kIgnore);
    }
  });
  for (int i = 0; sent < 200; ++i) {
    socket.Connect(Loopback((i % 2 == 0 ? second : first).Port()));
  }
  sender.join();
  receiver.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(first.WaitForCount(1, 5s));
}

}  // namespace
}  // namespace pellix::platform
