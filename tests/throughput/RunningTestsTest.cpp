#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "TestDatagrams.h"
#include "TestLog.h"
#include "UplinkSink.h"
#include "throughput/RunningTests.h"
#include "throughput/ThroughputTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;
using testing::TestLog;
using Figures = RunningTests::Figures;
using Phase = RunningTests::Phase;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");

std::uint64_t LastId() {
  const std::vector<Figures> all = RunningTests::Snapshot();
  return all.empty() ? 0 : all.back().id;
}

std::vector<Figures> Newer(std::uint64_t id) {
  std::vector<Figures> newer;
  for (const Figures& figures : RunningTests::Snapshot()) {
    if (figures.id > id) {
      newer.push_back(figures);
    }
  }
  return newer;
}

TEST(RunningTestsList, APlaceShowsItsTestsFiguresAndKeepsThemOnceFinished) {
  const std::uint64_t before = LastId();
  std::atomic<std::int64_t> counter{0};
  RunningTests::Listing listing;
  listing.Begin(ThroughputDirection::Downlink, ThroughputRate::Burst, 9, 958);
  std::vector<Figures> seen = Newer(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].direction, ThroughputDirection::Downlink);
  EXPECT_EQ(seen[0].mode, ThroughputRate::Burst);
  EXPECT_EQ(seen[0].duration, 9);
  EXPECT_EQ(seen[0].phase, Phase::Starting);
  EXPECT_EQ(seen[0].sinceTraffic, 0ns);

  counter = 5;
  listing.Traffic(counter);
  counter = 12;
  seen = Newer(before);
  EXPECT_EQ(seen[0].phase, Phase::Traffic);
  EXPECT_EQ(seen[0].datagrams, 12);
  EXPECT_EQ(seen[0].bytes, 12 * 958);

  // The reported count, whatever the counter does afterwards.
  listing.Completing(10);
  counter = 99;
  seen = Newer(before);
  EXPECT_EQ(seen[0].phase, Phase::Completing);
  EXPECT_EQ(seen[0].datagrams, 10);
  const auto traffic = seen[0].sinceTraffic;
  EXPECT_GT(traffic, 0ns);
  listing.Finish();
  std::this_thread::sleep_for(2ms);
  seen = Newer(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, Phase::Finished);
  EXPECT_EQ(seen[0].datagrams, 10);
  EXPECT_EQ(seen[0].sinceTraffic, traffic) << "the traffic time stands still once it ended";
}

TEST(RunningTestsList, ATrafficPhaseCutShortEndsWithTheCounterAsItWas) {
  const std::uint64_t before = LastId();
  {
    std::atomic<std::int64_t> counter{0};
    RunningTests::Listing listing;
    listing.Begin(ThroughputDirection::Uplink, ThroughputRate::Maximum, 1, 982);
    listing.Traffic(counter);
    counter = 7;
  }  // the test went without Completing or Finish
  const std::vector<Figures> seen = Newer(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, Phase::Finished);
  EXPECT_EQ(seen[0].datagrams, 7);
}

// Readers copy places while their owners rewrite them and their counters come and go: every
// copy is one owner's, whole (the address sanitizer sees a counter read after it went).
TEST(RunningTestsList, SnapshotsWhileTestsComeAndGoAreWholeCopies) {
  constexpr int kOwners = 4;
  constexpr int kRounds = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::thread reader([&] {
    while (!done) {
      for (const Figures& figures : RunningTests::Snapshot()) {
        // Each owner encodes itself in the duration; the rest follows from it.
        if (figures.duration < 100) {
          continue;  // another test's
        }
        const std::int32_t owner = figures.duration - 100;
        ASSERT_EQ(figures.direction,
                  owner % 2 == 0 ? ThroughputDirection::Uplink : ThroughputDirection::Downlink);
        ASSERT_EQ(figures.datagramLength, 10 * (owner + 1));
        ASSERT_EQ(figures.bytes, figures.datagrams * figures.datagramLength);
        ASSERT_LE(figures.datagrams, kRounds);
        ++copies;
      }
    }
  });
  std::vector<std::thread> owners;
  for (int owner = 0; owner < kOwners; ++owner) {
    owners.emplace_back([owner] {
      for (int round = 0; round < kRounds; ++round) {
        auto counter = std::make_unique<std::atomic<std::int64_t>>(round);
        RunningTests::Listing listing;
        listing.Begin(owner % 2 == 0 ? ThroughputDirection::Uplink : ThroughputDirection::Downlink,
                      ThroughputRate::Maximum, 100 + owner, 10 * (owner + 1));
        listing.Traffic(*counter);
        if (round % 2 == 0) {
          listing.Completing(round);
        }
        listing.Finish();
        counter.reset();
      }
    });
  }
  for (std::thread& owner : owners) {
    owner.join();
  }
  done = true;
  reader.join();
  EXPECT_GT(copies.load(), 0);
}

struct OrderCase {
  const char* name;
  ThroughputDirection direction;
  std::vector<ThroughputDirection> subTests;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Orders against a server on 127.0.0.1, watched through snapshots taken as they run: both
// directions paced, so that the counts are seen to grow.
class RunningOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  RunningOrder() { mSink.RecordTraffic(false); }

  std::shared_ptr<ThroughputTest> Make(ThroughputDirection direction) {
    auto order = ThroughputTest::Create();
    mLog->Listen(*order);
    order->PortDL(mSource.Port());
    order->PortUL(mSink.Port());
    order->HostName(kLoopback);
    order->Protocol(ThroughputProtocol::UDP);
    order->Direction(direction);
    order->Duration(1);
    order->DownlinkTrafficMode(ThroughputRate::Maximum);
    order->DownlinkPacketSize(1024);
    order->UplinkTrafficMode(ThroughputRate::Fixed);
    order->UplinkInterval(2);
    order->UplinkPacketSize(500);
    return order;
  }

  // The count that the sub-test of this direction reported to the server.
  std::int64_t Reported(ThroughputDirection direction) const {
    if (direction == ThroughputDirection::Uplink) {
      const auto complete = mSink.Commands(PellixCmdType::Complete);
      return complete.empty() ? -1 : testing::CarriedCount(complete.front().command);
    }
    const auto counts = mSource.CompleteCounts();
    return counts.empty() ? -1 : counts.front();
  }

  peer::UplinkSink mSink;
  peer::DownlinkSource mSource{{.traffic = 2000, .rate = 2000}};
  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

TEST_P(RunningOrder, SnapshotsFollowEachSubTestToItsReportedCount) {
  const OrderCase& c = GetParam();
  const std::uint64_t before = LastId();
  ASSERT_TRUE(Make(c.direction)->Start());
  std::map<std::uint64_t, std::vector<Figures>> followed;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool complete = false;
  while (!complete && std::chrono::steady_clock::now() < deadline) {
    complete = mLog->WaitForComplete(0ms);
    for (const Figures& figures : Newer(before)) {
      followed[figures.id].push_back(figures);
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(complete);
  ASSERT_EQ(followed.size(), c.subTests.size());

  for (const auto& [id, samples] : followed) {
    const Figures& last = samples.back();
    SCOPED_TRACE(last.direction == ThroughputDirection::Uplink ? "uplink" : "downlink");
    EXPECT_NE(std::find(c.subTests.begin(), c.subTests.end(), last.direction), c.subTests.end());
    const bool uplink = last.direction == ThroughputDirection::Uplink;
    EXPECT_EQ(last.mode, uplink ? ThroughputRate::Fixed : ThroughputRate::Maximum);
    EXPECT_EQ(last.duration, 1);
    EXPECT_EQ(last.datagramLength, uplink ? 458 : 982);
    // Finished once the order is complete, with the count the server was told.
    EXPECT_EQ(last.phase, Phase::Finished);
    EXPECT_EQ(last.datagrams, Reported(last.direction));
    EXPECT_EQ(last.bytes, last.datagrams * last.datagramLength);
    EXPECT_GT(last.datagrams, 0);

    std::vector<std::int64_t> trafficCounts;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      EXPECT_LE(samples[i - 1].phase, samples[i].phase) << "phases go forward only";
      EXPECT_LE(samples[i - 1].datagrams, samples[i].datagrams) << "counts never fall";
      EXPECT_LE(samples[i - 1].sinceTraffic, samples[i].sinceTraffic);
      EXPECT_EQ(samples[i].direction, last.direction);
    }
    for (const Figures& figures : samples) {
      if (figures.phase == Phase::Traffic) {
        trafficCounts.push_back(figures.datagrams);
      }
    }
    ASSERT_FALSE(trafficCounts.empty());
    EXPECT_LT(trafficCounts.front(), trafficCounts.back()) << "the count grows as traffic flows";
    EXPECT_LT(trafficCounts.back(), last.datagrams + 1);
    // The uplink sends for the whole duration; the downlink receives until END.
    EXPECT_GE(last.sinceTraffic, uplink ? 1s : 500ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, RunningOrder,
    ::testing::Values(
        OrderCase{"Uplink", ThroughputDirection::Uplink, {ThroughputDirection::Uplink}},
        OrderCase{"Downlink", ThroughputDirection::Downlink, {ThroughputDirection::Downlink}},
        OrderCase{"BiDirectional",
                  ThroughputDirection::BiDirectional,
                  {ThroughputDirection::Downlink, ThroughputDirection::Uplink}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::throughput
