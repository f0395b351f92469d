#pragma once

#include <chrono>

namespace pellix::throughput {

// The sub-tests that run on their own tasks, counted process-wide, so that the
// application's end can end them and wait for them before the process's exit
// takes away what they use (the class-wide events among them). Otherwise a
// server-ordered test runs to its end, whoever else has gone.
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

  // Costs one load: the traffic loops call it per datagram.
  static void ThrowIfEnding();
};

}  // namespace pellix::throughput
