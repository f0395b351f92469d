// Throughput test engine against a server on 127.0.0.1, each figure set
// against a plain socket loop measured in the same run:
//  (a) uplink Maximum: TRAFFIC datagrams per second, ratio to connected send();
//  (b) downlink flood: the reported count against what the kernel delivered,
//      and the share received against a plain recv() loop;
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

// The plain loop: connected send() of one datagram, the clock read every 256 sends.
double PlainSendRate(std::uint16_t port, std::size_t length, std::chrono::duration<double> span) {
  const int fd = ConnectedSocket(port);
  const int buffer = 1024 * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::vector<std::uint8_t> datagram(length, 0);
  std::memcpy(datagram.data(), "TRAFFIC", 7);
  std::size_t sent = 0;
  const auto start = Clock::now();
  auto now = start;
  // The span is checked only between batches of 256, so a run can overshoot it slightly. The rate
  // below divides by the time that really passed, which keeps the overshoot out of the result.
  while (now - start < span) {
    for (int i = 0; i < 256; ++i) {
      // A failed send adds nothing to the count, so the rate covers accepted datagrams only.
      sent += ::send(fd, datagram.data(), datagram.size(), 0) >= 0 ? 1 : 0;
    }
    now = Clock::now();
  }
  ::close(fd);
  return static_cast<double>(sent) / std::chrono::duration<double>(now - start).count();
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

double AgentSendRate(const peer::SpinningSink& sink, std::int32_t packetSize,
                     std::int32_t seconds) {
  // The count is read at index 0, so the sink must be fresh for each agent run: a second run on
  // the same sink would read the first run's count again. Unlike the plain loop, the rate divides
  // by the configured seconds.
  RunUplink({.packetSize = packetSize, .duration = seconds}, sink.Port());
  return static_cast<double>(sink.CompleteCounts().at(0)) / seconds;
}

// (a) Loopback throughput here varies by a fifth from run to run, so each
// agent run is paired with a plain run next to it, in alternating order.
// Returns the agent's time per TRAFFIC send in seconds.
double BenchUplinkMaximum() {
  constexpr std::int32_t kPacketSize = 1024;
  constexpr std::int32_t kSeconds = 1;
  constexpr int kPairs = 5;
  std::vector<double> plain, agent, ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    // Affinity is inherited, so the order matters: threads started while the sink is constructed
    // stay on CPU 1, while the plain loop and the agent's threads, started after the move, share
    // CPU 3. Sender and receiver then do not compete for one CPU.
    RunOn(1);
    const peer::SpinningSink sink;
    RunOn(3);
    const auto runPlain = [&] {
      plain.push_back(PlainSendRate(sink.Port(), kPacketSize - 42, std::chrono::seconds(kSeconds)));
    };
    // Even pairs run the plain loop first and odd pairs the agent, so a steady drift in machine
    // speed does not favour one side.
    if (pair % 2 == 0) {
      runPlain();
      agent.push_back(AgentSendRate(sink, kPacketSize, kSeconds));
    } else {
      agent.push_back(AgentSendRate(sink, kPacketSize, kSeconds));
      runPlain();
    }
    ratios.push_back(agent.back() / plain.back());
    // Lifts the pinning, which would otherwise carry over to the threads of the later benches.
    RunAnywhere();
  }
  std::printf("(a) uplink Maximum, packet size %d, %d pairs of %d s runs\n", kPacketSize, kPairs,
              kSeconds);
  for (int pair = 0; pair < kPairs; ++pair) {
    std::printf("    pair %d: plain send() %8.0f/s, UdpUplinkTest %8.0f/s, ratio %.3f\n", pair,
                plain[pair], agent[pair], ratios[pair]);
  }
  std::printf("    median ratio %.3f, spread %.3f to %.3f (target >= 0.95)\n\n", Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  // The inverse of the median rate: 500,000 sends per second would give 2 us per send. BenchFixed
  // adds this to its interval.
  return 1.0 / Median(agent);
}

// Each row of this table belongs to one CPU, and its second column counts packets dropped from
// that CPU's backlog. The sum covers the whole machine since boot, so only the difference between
// two readings is meaningful.
std::uint64_t BacklogDrops() {
  std::ifstream table("/proc/net/softnet_stat");
  std::uint64_t total = 0;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string processed, dropped;
    fields >> processed >> dropped;
    // The columns are hexadecimal without a prefix, so the base is given: 0000001a adds 26.
    total += std::stoull(dropped, nullptr, 16);
  }
  return total;
}

// The plain loop and the agent both face this one plan, which makes their shares comparable.
const peer::DownlinkPlan kFlood{.traffic = 1'000'000, .endDelay = 300ms};

// Covers all threads of the process, including the one that sends the flood, which is why Figures
// subtracts the sender's time.
std::chrono::nanoseconds ProcessCpu() {
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
}

// What a receiver took: its share of the TRAFFIC sent, and the process's CPU
// time less the sending thread's, per TRAFFIC datagram received.
struct ReceiveFigures {
  double share;
  double cpuPerDatagram;
};

ReceiveFigures Figures(const peer::DownlinkSource& source, std::chrono::nanoseconds cpuBefore,
                       std::int64_t received) {
  // The sender's whole CPU time is subtracted, so cpuBefore must be read before the source is
  // created, as both callers do. A later reading would subtract time that the difference does not
  // contain.
  const std::chrono::duration<double> cpu = ProcessCpu() - cpuBefore - source.SenderCpu();
  // With nothing received the divisor is 1, so the CPU figure stays finite and the share is 0.
  return {static_cast<double>(received) / static_cast<double>(source.TrafficSent()),
          cpu.count() / static_cast<double>(std::max<std::int64_t>(received, 1))};
}

// The plain loop: recv() on a socket with the same receive buffer until the first END.
ReceiveFigures PlainReceive() {
  const auto cpuBefore = ProcessCpu();
  peer::DownlinkSource source(kFlood);
  const int fd = ConnectedSocket(source.Port());
  const int buffer = UdpDownlinkTest::RECEIVE_BUFFER_SIZE;
  // The forced variant may exceed the system's receive buffer limit but needs a privilege; without
  // it the ordinary option applies, capped at that limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  // Ends the loop below after two silent seconds, in case every END is lost in the flood.
  const timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const protocol::Bytes started =
      protocol::CmdBuilder::Construct(1, PellixCmdType::Started, protocol::Bytes{0x2C, 1, 0, 0});
  ::send(fd, started.data(), started.size(), 0);
  std::vector<std::uint8_t> datagram(1024);
  std::size_t traffic = 0;
  for (;;) {
    const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
    // The buffer is reused, so the length check keeps a shorter datagram from matching bytes left
    // by an earlier one. The negative length of a timeout is tested first.
    if (length < 0 || (length >= 3 && std::memcmp(datagram.data(), "END", 3) == 0)) {
      break;
    }
    traffic += length >= 3 && std::memcmp(datagram.data(), "TRA", 3) == 0 ? 1 : 0;
  }
  ::close(fd);
  // Figures reads the sent count and the sender's CPU time, so the sender gets up to 10 s to
  // finish first.
  source.WaitForPlanSent(10s);
  return Figures(source, cpuBefore, static_cast<std::int64_t>(traffic));
}

// (b)
void BenchDownlink() {
  const ReceiveFigures plain = PlainReceive();

  const auto cpuBefore = ProcessCpu();
  peer::DownlinkSource source(kFlood);
  std::uint64_t socketDrops = 0;
  // The socket's drops are read inside this callback because the test object no longer exists once
  // RunToComplete returns. A counter that cannot be found counts as zero drops.
  source.OnComplete([&](std::int64_t) {
    socketDrops = peer::UdpStats::Drops(ntohs(source.Agent()->sin_port)).value_or(0);
  });
  // Read after the plain run, so that run's backlog drops are not charged to the agent.
  const std::uint64_t backlogBefore = BacklogDrops();
  auto test = std::make_shared<UdpDownlinkTest>();
  test->PortDL(source.Port());
  test->HostName(kLoopback);
  test->DownlinkTrafficMode(ThroughputRate::Maximum);
  test->Duration(60);
  test->PacketSize(1024);
  const auto start = Clock::now();
  RunToComplete(std::move(test));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint64_t backlogDrops = BacklogDrops() - backlogBefore;
  const std::int64_t count = source.CompleteCounts().at(0);
  const auto sent = static_cast<std::int64_t>(source.TrafficSent());
  // What the kernel handed to the test socket: 1,000,000 sent with 40,000 socket drops and 10,000
  // backlog drops leaves 950,000. The agent's reported count must equal this exactly, or the
  // output says MISMATCH.
  const std::int64_t delivered =
      sent - static_cast<std::int64_t>(socketDrops) - static_cast<std::int64_t>(backlogDrops);
  source.WaitForPlanSent(10s);
  const ReceiveFigures agent = Figures(source, cpuBefore, count);
  std::printf("(b) downlink flood, %lld TRAFFIC of 982 bytes sent as fast as send() goes\n",
              static_cast<long long>(sent));
  std::printf(
      "    Complete count %lld; kernel: %llu dropped at the test socket, %llu in the "
      "backlog, so %lld delivered: %s\n",
      static_cast<long long>(count), static_cast<unsigned long long>(socketDrops),
      static_cast<unsigned long long>(backlogDrops), static_cast<long long>(delivered),
      count == delivered ? "nothing lost inside the agent" : "MISMATCH");
  std::printf(
      "    share received: UdpDownlinkTest %.4f, plain recv() %.4f, difference %+.2f "
      "points (target >= -2)\n",
      agent.share, plain.share, 100.0 * (agent.share - plain.share));
  std::printf(
      "    CPU per TRAFFIC received: agent %.2f us, plain recv() %.2f us, ratio %.2f "
      "(target <= 1.5)\n",
      agent.cpuPerDatagram * 1e6, plain.cpuPerDatagram * 1e6,
      agent.cpuPerDatagram / plain.cpuPerDatagram);
  std::printf("    test run %.2f s\n\n", seconds);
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
  // Must run first, because BenchFixed needs its send time. The benches run one after another, so
  // they do not load each other.
  const double sendSeconds = BenchUplinkMaximum();
  BenchDownlink();
  BenchFixed(sendSeconds);
  BenchBurst(BurstDuration::_100ms, TrafficToPauseRatio::OneToTwo, 1);
  return 0;
}
