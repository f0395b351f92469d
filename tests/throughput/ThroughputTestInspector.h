#pragma once

#include <cstdint>

#include "throughput/ThroughputTest.h"

namespace pellix::throughput {

// Reports a sub-test's completion to an order as the sub-test would.
class ThroughputTestInspector {
 public:
  explicit ThroughputTestInspector(ThroughputTest& test) : mTest(test) {}

  void ReportComplete(std::int32_t direction) { mTest.Test_Complete(direction); }

 private:
  ThroughputTest& mTest;
};

}  // namespace pellix::throughput
