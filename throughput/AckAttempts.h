#pragma once

namespace pellix::throughput {

// The attempt loop of a test command: one send and acknowledgement wait per
// attempt, no pause in between, until acked() or the attempts are spent.
// afterUnanswered runs after each unanswered attempt below the limit and
// returns true when the command was acknowledged meanwhile.
template <typename Attempt, typename Acked, typename AfterUnanswered>
bool RepeatUntilAcked(int attempts, Attempt attempt, Acked acked, AfterUnanswered afterUnanswered) {
  for (int number = 1;; ++number) {
    attempt();
    if (acked()) {
      return true;
    }
    if (number >= attempts) {
      return false;
    }
    if (afterUnanswered()) {
      return true;
    }
  }
}

}  // namespace pellix::throughput
