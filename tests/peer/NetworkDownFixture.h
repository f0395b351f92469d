#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "IsolatedNetwork.h"

namespace pellix::peer {

// A test that begins with the loopback interface down, in the process's own network namespace;
// skipped where the process may not make one.
class NetworkDownFixture : public ::testing::Test {
 public:
  // A port of the namespace's own.
  static constexpr std::uint16_t kServerPort = 11005;

 protected:
  void SetUp() override {
    if (!IsolatedNetwork::Entered()) {
      GTEST_SKIP() << "needs a network namespace of its own (CAP_SYS_ADMIN)";
    }
    IsolatedNetwork::StartDown();
  }
};

}  // namespace pellix::peer
