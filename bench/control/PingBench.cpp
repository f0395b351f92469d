// The control round trip: the server sends Ping, the agent answers with a
// NAck. Its median over 10,000 pings on loopback, as a ratio to a plain UDP
// echo round trip measured the same way in the same run. Target: at most 1.3,
// on all cores and confined to eight (the bench runs itself again under CPUs 0-7).
//
// A round trip costs 15 us when the scheduler keeps the threads on one CPU and
// 80 us when each wake-up has to rouse an idle CPU; where a thread lands sticks
// for its life. So the figures come from several trials, each with a fresh
// echo thread and a fresh agent, made and measured in alternating order.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "control/ActionManager2.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace {

using Clock = std::chrono::steady_clock;
using pellix::protocol::Bytes;
using pellix::protocol::CmdBuilder;
using pellix::protocol::CmdParser;
using pellix::protocol::PellixCmdType;

constexpr int kTrials = 5;
constexpr int kWarmUp = 200;
constexpr int kBlock = 500;
// Per trial and kind: 5 x 4 x 500 = 10,000 round trips of each in all.
constexpr int kBlocks = 4;
constexpr const char* kConfined = "--confined";

int LoopbackSocket(sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot open a loopback socket");
  }
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

void SendTo(int fd, const Bytes& bytes, const sockaddr_in& to) {
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Receives one datagram; the sender goes into from.
Bytes Receive(int fd, sockaddr_in& from) {
  std::vector<std::uint8_t> buffer(4096);
  socklen_t length = sizeof from;
  const ssize_t size =
      ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (size < 0) {
    throw std::runtime_error("no answer within 2 s");
  }
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

double MedianMicroseconds(std::vector<Clock::duration> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

// A plain echo thread that answers each datagram at once.
class Echo {
 public:
  Echo() : mEcho(LoopbackSocket(mEchoAddress)), mClient(LoopbackSocket(mClientAddress)) {
    mThread = std::thread([this] {
      while (!mStop) {
        sockaddr_in from{};
        try {
          const Bytes datagram = Receive(mEcho, from);
          SendTo(mEcho, datagram, from);
        } catch (const std::exception&) {
        }
      }
    });
  }

  ~Echo() {
    mStop = true;
    SendTo(mClient, mPing, mEchoAddress);
    mThread.join();
    ::close(mEcho);
    ::close(mClient);
  }

  Clock::duration RoundTrip() {
    sockaddr_in from{};
    const auto sent = Clock::now();
    SendTo(mClient, mPing, mEchoAddress);
    Receive(mClient, from);
    return Clock::now() - sent;
  }

 private:
  const Bytes mPing = CmdBuilder::Construct(1, PellixCmdType::Ping, std::nullopt);
  sockaddr_in mEchoAddress{};
  sockaddr_in mClientAddress{};
  int mEcho;
  int mClient;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// The server side of an agent's control connection.
class Server {
 public:
  Server() : mServer(LoopbackSocket(mAddress)) {
    mAgent->HostName(std::make_shared<const pellix::platform::HostName>("127.0.0.1"));
    mAgent->Port(ntohs(mAddress.sin_port));
    mAgent->Start();
    const CmdParser attach(Receive(mServer, mAgentAddress));
    Acknowledge(attach.MessageKey(), mAgentAddress);
  }

  ~Server() {
    mAgent.reset();
    ::close(mServer);
  }

  // Keys stay clear of the registration keys and never repeat the last one.
  Clock::duration RoundTrip() {
    const std::int32_t key = 1000 + mPings++ % 30000;
    const auto sent = Clock::now();
    SendTo(mServer, CmdBuilder::Construct(key, PellixCmdType::Ping, std::nullopt), mAgentAddress);
    AwaitRefusal(key);
    return Clock::now() - sent;
  }

 private:
  void Acknowledge(std::int32_t key, const sockaddr_in& to) {
    SendTo(mServer, CmdBuilder::Construct(key, PellixCmdType::Ack, std::nullopt), to);
  }

  // The agent's refusal of a Ping; acknowledges its registrations on the way.
  void AwaitRefusal(std::int32_t key) {
    for (;;) {
      sockaddr_in from{};
      const CmdParser answer(Receive(mServer, from));
      if (answer.CommandID() == static_cast<std::int32_t>(PellixCmdType::Attach)) {
        Acknowledge(answer.MessageKey(), from);
      } else if (answer.MessageKey() == key && answer.CommandID() < 0) {
        return;
      }
    }
  }

  sockaddr_in mAddress{};
  sockaddr_in mAgentAddress{};
  int mServer;
  int mPings = 0;
  std::shared_ptr<pellix::control::ActionManager2> mAgent =
      std::make_shared<pellix::control::ActionManager2>();
};

using Samples = std::vector<Clock::duration>;

template <typename RoundTrip>
void Measure(Samples& into, RoundTrip roundTrip) {
  for (int i = 0; i < kBlock; ++i) {
    into.push_back(roundTrip());
  }
}

// One trial: a fresh echo and a fresh agent, in alternating blocks so that
// both see the same load of the machine.
void Trial(int trial, Samples& echoes, Samples& pings, std::vector<double>& ratios) {
  std::optional<Echo> echo;
  std::optional<Server> server;
  if (trial % 2 == 0) {
    echo.emplace();
    server.emplace();
  } else {
    server.emplace();
    echo.emplace();
  }
  for (int i = 0; i < kWarmUp; ++i) {
    echo->RoundTrip();
    server->RoundTrip();
  }
  Samples trialEchoes;
  Samples trialPings;
  for (int block = 0; block < kBlocks; ++block) {
    if ((block + trial) % 2 == 0) {
      Measure(trialEchoes, [&] { return echo->RoundTrip(); });
      Measure(trialPings, [&] { return server->RoundTrip(); });
    } else {
      Measure(trialPings, [&] { return server->RoundTrip(); });
      Measure(trialEchoes, [&] { return echo->RoundTrip(); });
    }
  }
  const double echoMedian = MedianMicroseconds(trialEchoes);
  const double pingMedian = MedianMicroseconds(trialPings);
  ratios.push_back(pingMedian / echoMedian);
  std::printf("    trial %d: plain echo %6.1f us, agent %6.1f us, ratio %.2f\n", trial, echoMedian,
              pingMedian, ratios.back());
  echoes.insert(echoes.end(), trialEchoes.begin(), trialEchoes.end());
  pings.insert(pings.end(), trialPings.begin(), trialPings.end());
}

void Series(const char* where) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ::sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("%s (%d CPUs), %d trials of %d round trips of each:\n", where, CPU_COUNT(&cpus),
              kTrials, kBlocks * kBlock);
  Samples echoes;
  Samples pings;
  std::vector<double> ratios;
  for (int trial = 0; trial < kTrials; ++trial) {
    Trial(trial, echoes, pings, ratios);
  }
  const double echoMedian = MedianMicroseconds(echoes);
  const double pingMedian = MedianMicroseconds(pings);
  std::printf("    plain UDP echo round trip: median %.1f us over %zu\n", echoMedian,
              echoes.size());
  std::printf("    agent Ping -> NAck round trip: median %.1f us over %zu\n", pingMedian,
              pings.size());
  std::printf("    ratio agent / echo: %.2f (target <= 1.3), trials %.2f to %.2f\n\n",
              pingMedian / echoMedian, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
}

// Runs this program again on CPUs 0-7 (those of them it may use).
int RunConfined(const char* self) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ::sched_getaffinity(0, sizeof cpus, &cpus);
  cpu_set_t eight;
  CPU_ZERO(&eight);
  for (int cpu = 0; cpu < 8; ++cpu) {
    if (CPU_ISSET(cpu, &cpus)) {
      CPU_SET(cpu, &eight);
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::sched_setaffinity(0, sizeof eight, &eight);
    ::execl(self, self, kConfined, static_cast<char*>(nullptr));
    std::perror("exec");
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kConfined) == 0) {
    Series("confined to CPUs 0-7");
    return 0;
  }
  Series("all cores");
  return RunConfined("/proc/self/exe");
}
