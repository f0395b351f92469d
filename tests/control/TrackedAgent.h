#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace pellix::control::testing {

// Holds an agent through a pointer that notes its destruction, so that a test can check that
// releasing the agent ends everything of it, even when another thread lets it go last.
template <typename Agent>
struct TrackedAgent {
  explicit TrackedAgent(Agent* created)
      : gone(std::make_shared<std::atomic<bool>>(false)),
        agent(created, [destroyed = gone](Agent* released) {
          delete released;
          *destroyed = true;
        }) {}

  // Lets the test's hold go and waits for the agent to be destroyed.
  void ExpectReleased() {
    agent.reset();
    for (int i = 0; i < 1000 && !*gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone->load()) << "the agent was not released";
  }

  std::shared_ptr<std::atomic<bool>> gone;
  std::shared_ptr<Agent> agent;
};

}  // namespace pellix::control::testing
