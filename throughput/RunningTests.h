#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "throughput/ThroughputDirection.h"
#include "throughput/ThroughputRate.h"

namespace pellix::throughput {

class ProgressSlot;

// The sub-tests that run on their own tasks, counted process-wide, so that the
// application's end can end them and wait for them before the process's exit
// takes away what they use (the class-wide events among them). Otherwise a
// server-ordered test runs to its end, whoever else has gone.
//
// Each sub-test also lists its progress here, so that a viewer on any thread
// can follow the running tests without a lock and without costing the traffic
// loops anything: the snapshot reads the counters the tests keep anyway.
class RunningTests {
 public:
  // One running sub-test: its task holds the entry until it has let the test go.
  class Entry {
   public:
    Entry();
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
  };

  // While one lives, every running sub-test, and every one that starts
  // meanwhile, ends at its next send, receive or wait and sends nothing more.
  class Ending {
   public:
    Ending();
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // True once no sub-test runs; false when the timeout passed first.
    bool WaitForAll(std::chrono::milliseconds timeout) const;
  };

  // What a sub-test's step throws while an Ending lives. It is no
  // std::exception, so that the handlers of single steps let it through to
  // the end of the test.
  class Ended {
   public:
    const char* what() const noexcept { return "The test was ended as the application closes."; }
  };

  enum class Phase : std::int32_t {
    Starting,    // the Started exchange
    Traffic,     // sending or receiving the test traffic
    Completing,  // the count is final; the Complete exchange
    Finished,    // the test has ended
  };

  // One sub-test as a snapshot saw it.
  struct Figures {
    // Grows with every sub-test that is listed: a new one is a new test.
    std::uint64_t id = 0;
    ThroughputDirection direction = ThroughputDirection::Uplink;
    ThroughputRate mode = ThroughputRate::Maximum;
    // The order's duration in seconds.
    std::int32_t duration = 0;
    std::int32_t datagramLength = 0;
    Phase phase = Phase::Starting;
    // Zero before the traffic begins; stands still once it has ended.
    std::chrono::nanoseconds sinceTraffic{0};
    // TRAFFIC datagrams sent (uplink) or counted (downlink); once the traffic
    // has ended, the count the test reports.
    std::int64_t datagrams = 0;
    std::int64_t bytes = 0;
  };

  // A sub-test's place in the list, owned and changed by the test's own thread.
  class Listing {
   public:
    Listing() = default;
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Lists the test in its Starting phase; unlisted when every place is taken.
    void Begin(ThroughputDirection direction, ThroughputRate mode, std::int32_t duration,
               std::int32_t datagramLength);
    // The counter must live until Completing or Finish.
    void Traffic(const std::atomic<std::int64_t>& counter);
    void Completing(std::int64_t count);
    // The figures stay readable until a later test takes the place.
    void Finish();

   private:
    ProgressSlot* mSlot = nullptr;
  };

  // Every listed sub-test, running or finished not long ago, oldest first.
  static std::vector<Figures> Snapshot();

  // Costs one load: the traffic loops call it per datagram.
  static void ThrowIfEnding();
};

}  // namespace pellix::throughput
