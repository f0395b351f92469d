// Throughput test engine against a server on 127.0.0.1, each figure set
// against a plain socket loop measured in the same run:
//  (a) uplink Maximum: TRAFFIC datagrams per second, ratios to connected send()
//      and to segmentation-offload sends of 64 datagrams;
//  (b) downlink flood, from a server sending one datagram per call and from one
//      sending 64 per segmentation-offload send: the reported count, and CPU
//      per datagram against a plain recv() loop;
//  (c) Fixed and Burst timing taken from the TRAFFIC time fields.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "SpinningSink.h"
#include "UdpStats.h"
#include "UplinkSink.h"
#include "platform/AutoResetEvent.h"
#include "protocol/CmdBuilder.h"
#include "throughput/UdpDownlinkTest.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using peer::TestDatagram;
using protocol::PellixCmdType;
using Clock = std::chrono::steady_clock;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");

// The defaults let a caller name just the fields its traffic mode needs, by designated
// initializers.
struct UplinkSettings {
  ThroughputRate mode = ThroughputRate::Maximum;
  std::int32_t packetSize = 1024;
  std::int32_t duration = 1;
  std::int32_t interval = 0;
  BurstDuration burst = BurstDuration::NotSet;
  TrafficToPauseRatio ratio = TrafficToPauseRatio::NotSet;
};

// Runs one test to its Complete and until its task has let it go.
template <typename Test>
void RunToComplete(std::shared_ptr<Test> test) {
  // The handler holds its own share of the event, so the event stays valid even if the handler
  // outlives this call.
  const auto done = std::make_shared<platform::AutoResetEvent>();
  test->Complete.Subscribe([done](std::int32_t) { done->Set(); });
  // The kinds of test differ in what Start returns. A Start that returns bool can refuse, and
  // exiting at once then saves the 600 s wait for a Complete that would not come.
  if constexpr (std::is_same_v<decltype(test->Start()), bool>) {
    if (!test->Start()) {
      std::fprintf(stderr, "the test did not start\n");
      std::exit(1);
    }
  } else {
    test->Start();
  }
  if (!done->Wait(600s)) {
    std::fprintf(stderr, "the test did not complete\n");
    std::exit(1);
  }
  // From here the weak pointer only watches. The loop below ends when the last owner lets go, so
  // the caller must move its pointer in, as RunUplink does; a copy kept by the caller would make
  // the loop endless.
  const std::weak_ptr<Test> running = test;
  test.reset();
  while (!running.expired()) {
    std::this_thread::sleep_for(1ms);
  }
}

void RunUplink(const UplinkSettings& settings, std::uint16_t port) {
  auto test = std::make_shared<UdpUplinkTest>();
  test->PortUL(port);
  test->HostName(kLoopback);
  test->UplinkTrafficMode(settings.mode);
  test->UplinkPacketSize(settings.packetSize);
  test->Duration(settings.duration);
  test->UplinkInterval(settings.interval);
  test->UplinkBurstDuration(settings.burst);
  test->UplinkTrafficToPauseRatio(settings.ratio);
  RunToComplete(std::move(test));
}

// Connecting a UDP socket fixes its peer, so callers can use send() and recv() without an address.
// The caller owns the descriptor and closes it.
int ConnectedSocket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = peer::PeerSocket::Loopback(port);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return fd;
}

// What one sender achieved into the sink.
struct SendRun {
  double rate;
  std::uint64_t received;
  std::uint64_t gaps;
};

// Waits until the sink has taken everything that is on its way.
SendRun Drained(const peer::SpinningSink& sink, double rate) {
  std::uint64_t seen = sink.TrafficCount();
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t now = sink.TrafficCount();
    if (now == seen) {
      return {rate, now, sink.SequenceGaps()};
    }
    seen = now;
  }
}

// The plain loops: connected sends, each TRAFFIC datagram with its sequence
// number, the clock read every 256 datagrams. `series` datagrams per send; more
// than one go in one segmentation-offload send.
SendRun PlainSendRate(peer::SpinningSink& sink, std::size_t length, std::size_t series,
                      std::chrono::duration<double> span) {
  sink.Reset();
  const int fd = ConnectedSocket(sink.Port());
  const int buffer = 1024 * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::vector<std::uint8_t> datagrams(length * series, 0);
  for (std::size_t i = 0; i < series; ++i) {
    std::memcpy(datagrams.data() + i * length, "TRAFFIC", 7);
  }
  std::uint32_t sent = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < span) {
    for (std::size_t n = 0; n < 256; n += series) {
      for (std::size_t i = 0; i < series; ++i) {
        const std::uint32_t sequence = sent + static_cast<std::uint32_t>(i);
        std::memcpy(datagrams.data() + i * length + 7, &sequence, sizeof sequence);
      }
      const bool went = series == 1 ? ::send(fd, datagrams.data(), length, 0) >= 0
                                    : peer::PeerSocket::SendSegments(
                                          fd, datagrams.data(), datagrams.size(), length, nullptr);
      sent += went ? static_cast<std::uint32_t>(series) : 0;
    }
    now = Clock::now();
  }
  ::close(fd);
  return Drained(sink,
                 static_cast<double>(sent) / std::chrono::duration<double>(now - start).count());
}

// Takes a copy because it sorts. The list must not be empty; with five values it returns the third
// smallest, and with an even number the upper of the middle two.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// New threads inherit the creating thread's CPUs.
void RunOn(int cpu) {
  // Process id 0 means the calling thread, so threads that already run keep the CPUs they have.
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Sets every bit the mask can hold; the kernel ignores CPUs that do not exist, so the number of
// CPUs need not be known.
void RunAnywhere() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    CPU_SET(cpu, &set);
  }
  ::sched_setaffinity(0, sizeof set, &set);
}

struct AgentRun {
  SendRun send;
  std::int64_t completeCount;
};

AgentRun AgentSendRate(peer::SpinningSink& sink, std::int32_t packetSize, std::int32_t seconds) {
  sink.Reset();
  RunUplink({.packetSize = packetSize, .duration = seconds}, sink.Port());
  const std::int64_t count = sink.CompleteCounts().at(0);
  return {Drained(sink, static_cast<double>(count) / seconds), count};
}

// (a) Loopback throughput here varies by a fifth from run to run, so the
// three senders run side by side in each round, in turning order, into a
// sink that takes coalesced reads. Returns the agent's time per datagram in seconds.
double BenchUplinkMaximum() {
  constexpr std::int32_t kPacketSize = 1024;
  constexpr std::size_t kLength = kPacketSize - 42;
  constexpr std::int32_t kSeconds = 1;
  constexpr int kRounds = 5;
  std::vector<double> agentRates, toPlain, toSegmented;
  std::printf(
      "(a) uplink Maximum, packet size %d, %d rounds of %d s runs into a sink taking "
      "coalesced reads\n",
      kPacketSize, kRounds, kSeconds);
  bool exact = true;
  for (int round = 0; round < kRounds; ++round) {
    RunOn(1);
    peer::SpinningSink sink;
    RunOn(3);
    SendRun plain{}, segmented{};
    AgentRun agent{};
    const auto runPlain = [&] {
      plain = PlainSendRate(sink, kLength, 1, std::chrono::seconds(kSeconds));
    };
    const auto runSegmented = [&] {
      segmented = PlainSendRate(sink, kLength, platform::UdpSocket::MAX_SERIES_DATAGRAMS,
                                std::chrono::seconds(kSeconds));
    };
    const auto runAgent = [&] { agent = AgentSendRate(sink, kPacketSize, kSeconds); };
    const std::function<void()> order[] = {runPlain, runSegmented, runAgent};
    for (int i = 0; i < 3; ++i) {
      order[(round + i) % 3]();
    }
    RunAnywhere();
    agentRates.push_back(agent.send.rate);
    toPlain.push_back(agent.send.rate / plain.rate);
    toSegmented.push_back(agent.send.rate / segmented.rate);
    const bool counted = static_cast<std::int64_t>(agent.send.received) == agent.completeCount;
    exact = exact && counted && agent.send.gaps == 0;
    std::printf(
        "    round %d: plain send() %9.0f/s, plain %zu-datagram UDP_SEGMENT %9.0f/s, "
        "UdpUplinkTest %9.0f/s; ratios %.2f and %.3f; agent: sink %llu of Complete %lld, %llu "
        "gaps (plain loops: %llu and %llu gaps)\n",
        round, plain.rate, platform::UdpSocket::MAX_SERIES_DATAGRAMS, segmented.rate,
        agent.send.rate, toPlain.back(), toSegmented.back(),
        static_cast<unsigned long long>(agent.send.received),
        static_cast<long long>(agent.completeCount),
        static_cast<unsigned long long>(agent.send.gaps),
        static_cast<unsigned long long>(plain.gaps),
        static_cast<unsigned long long>(segmented.gaps));
  }
  std::printf(
      "    median ratio to plain send() %.2f (target >= 10), to plain UDP_SEGMENT %.3f, spread "
      "%.3f to %.3f (target >= 0.9); sink counts equal the Complete counts without gaps: %s\n\n",
      Median(toPlain), Median(toSegmented),
      *std::min_element(toSegmented.begin(), toSegmented.end()),
      *std::max_element(toSegmented.begin(), toSegmented.end()), exact ? "yes" : "NO");
  return 1.0 / Median(agentRates);
}

// Covers all threads of the process, including the one that sends the flood, which is why Figures
// subtracts the sender's time.
std::chrono::nanoseconds ProcessCpu() {
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
}

std::uint64_t ReceiveBufferErrors() { return peer::UdpStats::Counter("RcvbufErrors").value_or(0); }

// What a receiver took: its count of TRAFFIC, the share of the TRAFFIC sent,
// the process's CPU time less the sending thread's per TRAFFIC datagram
// received, and the receive-buffer errors the kernel counted meanwhile.
struct ReceiveFigures {
  std::int64_t received;
  double share;
  double cpuPerDatagram;
  std::uint64_t bufferErrors;
};

ReceiveFigures Figures(const peer::DownlinkSource& source, std::chrono::nanoseconds cpuBefore,
                       std::uint64_t errorsBefore, std::int64_t received) {
  const std::chrono::duration<double> cpu = ProcessCpu() - cpuBefore - source.SenderCpu();
  return {received, static_cast<double>(received) / static_cast<double>(source.TrafficSent()),
          cpu.count() / static_cast<double>(std::max<std::int64_t>(received, 1)),
          ReceiveBufferErrors() - errorsBefore};
}

// The plain loop: recv() on a socket with the same receive buffer until the first END.
ReceiveFigures PlainReceive(const peer::DownlinkPlan& plan) {
  const auto cpuBefore = ProcessCpu();
  const std::uint64_t errorsBefore = ReceiveBufferErrors();
  peer::DownlinkSource source(plan);
  const int fd = ConnectedSocket(source.Port());
  const int buffer = UdpDownlinkTest::RECEIVE_BUFFER_SIZE;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  const timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const protocol::Bytes started =
      protocol::CmdBuilder::Construct(1, PellixCmdType::Started, protocol::Bytes{0x2C, 1, 0, 0});
  ::send(fd, started.data(), started.size(), 0);
  std::vector<std::uint8_t> datagram(1024);
  std::int64_t traffic = 0;
  for (;;) {
    const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
    if (length < 0 || (length >= 3 && std::memcmp(datagram.data(), "END", 3) == 0)) {
      break;
    }
    traffic += length >= 3 && std::memcmp(datagram.data(), "TRA", 3) == 0 ? 1 : 0;
  }
  ::close(fd);
  source.WaitForPlanSent(10s);
  return Figures(source, cpuBefore, errorsBefore, traffic);
}

ReceiveFigures AgentReceive(const peer::DownlinkPlan& plan) {
  const auto cpuBefore = ProcessCpu();
  const std::uint64_t errorsBefore = ReceiveBufferErrors();
  peer::DownlinkSource source(plan);
  auto test = std::make_shared<UdpDownlinkTest>();
  test->PortDL(source.Port());
  test->HostName(kLoopback);
  test->DownlinkTrafficMode(ThroughputRate::Maximum);
  test->Duration(60);
  test->PacketSize(1024);
  RunToComplete(std::move(test));
  source.WaitForPlanSent(10s);
  return Figures(source, cpuBefore, errorsBefore, source.CompleteCounts().at(0));
}

// (b) A server that sends one datagram per call, and one that sends 64 in
// each segmentation-offload send, each to the agent and to a plain loop.
void BenchDownlink(std::size_t series, std::size_t traffic, double ratioTarget) {
  const peer::DownlinkPlan plan{.traffic = traffic, .endDelay = 300ms, .series = series};
  const ReceiveFigures plain = PlainReceive(plan);
  const ReceiveFigures agent = AgentReceive(plan);
  std::printf("(b) downlink flood, %zu TRAFFIC of 982 bytes, %zu per send, at full rate\n", traffic,
              series);
  std::printf(
      "    agent counted %lld (%s), %llu receive-buffer errors; plain recv() took %.4f of them "
      "(%llu errors)\n",
      static_cast<long long>(agent.received),
      agent.received == static_cast<std::int64_t>(traffic) ? "all" : "NOT ALL",
      static_cast<unsigned long long>(agent.bufferErrors), plain.share,
      static_cast<unsigned long long>(plain.bufferErrors));
  std::printf(
      "    CPU per TRAFFIC received: agent %.3f us, plain recv() %.3f us, ratio %.2f "
      "(target <= %.1f)\n\n",
      agent.cpuPerDatagram * 1e6, plain.cpuPerDatagram * 1e6,
      agent.cpuPerDatagram / plain.cpuPerDatagram, ratioTarget);
}

// Keeps the sink's order, which the callers rely on when they compare neighbouring entries.
std::vector<TestDatagram> TrafficOf(const peer::UplinkSink& sink) {
  std::vector<TestDatagram> traffic;
  for (const TestDatagram& datagram : sink.Datagrams()) {
    if (datagram.kind == TestDatagram::Kind::Traffic) {
      traffic.push_back(datagram);
    }
  }
  return traffic;
}

// (c) Fixed
void BenchFixed(double sendSeconds) {
  constexpr std::int32_t kInterval = 1;
  peer::UplinkSink sink;
  RunUplink(
      {.mode = ThroughputRate::Fixed, .packetSize = 1024, .duration = 5, .interval = kInterval},
      sink.Port());
  const std::vector<TestDatagram> traffic = TrafficOf(sink);
  // 10,000 units of the time field make one millisecond, and n datagrams enclose n - 1 gaps. A
  // span of 50,000,000 units over 4,951 datagrams is 5000 ms / 4950, about 1.0101 ms.
  const double spacingMs = static_cast<double>(traffic.back().time - traffic.front().time) / 1e4 /
                           static_cast<double>(traffic.size() - 1);
  // The sender pauses for the interval after each send, so the send time adds to the spacing: 1 ms
  // and 2 us give 1.002 ms.
  const double expectedMs = kInterval + sendSeconds * 1e3;
  std::printf("(c) Fixed, interval %d ms, 5 s: %zu TRAFFIC (sink drops %llu)\n", kInterval,
              traffic.size(), static_cast<unsigned long long>(sink.Drops()));
  std::printf(
      "    mean spacing %.5f ms, interval + send time %.5f ms, deviation %+.3f%% "
      "(target within 2%%)\n",
      spacingMs, expectedMs, 100.0 * (spacingMs / expectedMs - 1.0));
}

// (c) Burst: burst length from the time fields, cycle from the arrivals of each burst's first
// datagram.
void BenchBurst(BurstDuration burst, TrafficToPauseRatio ratio, std::int32_t duration) {
  peer::UplinkSink sink;
  RunUplink({.mode = ThroughputRate::Burst,
             .packetSize = 61,
             .duration = duration,
             .burst = burst,
             .ratio = ratio},
            sink.Port());
  const std::vector<TestDatagram> traffic = TrafficOf(sink);
  // The time field starts again with each burst, so a value below its predecessor marks a new
  // burst. Times 0, 500000, 990000, 0, 400000 give starts at 0 and 3.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < traffic.size(); ++i) {
    if (traffic[i].time < traffic[i - 1].time) {
      starts.push_back(i);
    }
  }
  std::vector<double> lengths, cycles;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    // A burst ends just before the next one starts, and the final burst ends with the last
    // datagram.
    const std::size_t last = b + 1 < starts.size() ? starts[b + 1] - 1 : traffic.size() - 1;
    // Time counts from the start of the burst, so the last datagram's value is the burst length:
    // 990,000 units are 99 ms.
    lengths.push_back(static_cast<double>(traffic[last].time) / 1e4);
    // A cycle runs from one burst's first datagram to the next one's, so n bursts give n - 1
    // cycles. It needs arrival times because the time field restarts in between.
    if (b > 0) {
      cycles.push_back(std::chrono::duration<double, std::milli>(traffic[starts[b]].arrival -
                                                                 traffic[starts[b - 1]].arrival)
                           .count());
    }
  }
  const auto mean = [](const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  // The enumerators' numeric values serve as the quantities themselves: b is the burst in
  // milliseconds and c the full cycle, pause included. A burst of 100 with a ratio value of 4
  // would expect a 400 ms cycle.
  const double b = static_cast<double>(burst), c = b * static_cast<double>(ratio);
  std::printf("(c) Burst B = %.0f ms, R = %d: %zu bursts, %zu TRAFFIC (sink drops %llu)\n", b,
              static_cast<int>(ratio), starts.size(), traffic.size(),
              static_cast<unsigned long long>(sink.Drops()));
  std::printf(
      "    mean burst %.3f ms (%+.2f%% of B), mean cycle %.3f ms (%+.2f%% of B x R); "
      "target within 2%%\n",
      mean(lengths), 100.0 * (mean(lengths) / b - 1.0), mean(cycles),
      100.0 * (mean(cycles) / c - 1.0));
}

}  // namespace
}  // namespace pellix::throughput

int main() {
  using namespace pellix::throughput;
  const double sendSeconds = BenchUplinkMaximum();
  BenchDownlink(1, 1'000'000, 1.2);
  BenchDownlink(pellix::platform::UdpSocket::MAX_SERIES_DATAGRAMS, 5'000'000, 0.3);
  BenchFixed(sendSeconds);
  BenchBurst(BurstDuration::_100ms, TrafficToPauseRatio::OneToTwo, 1);
  return 0;
}
