/*
 * Collects the texts and completions that a test or an order raises, from whatever thread, and
 * lets a test thread query them or wait for them. Listen subscribes handlers that feed Record,
 * which appends under the mutex and wakes the waiters. The queries work on a copy of the list,
 * while the waits check the list itself under the lock. A separate helper polls a weak pointer
 * until its object is gone.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellix::throughput::testing {

using Clock = std::chrono::steady_clock;

// The event is the name of the source's event, such as "Status"; a Complete without a direction
// has an empty text.
struct LoggedText {
  std::string event;
  std::string text;
  Clock::time_point when;
};

// Every text and Complete that a test or an order raises, in the order
// raised. Held by shared_ptr in the handlers, so it outlives what it hears.
class TestLog : public std::enable_shared_from_this<TestLog> {
 public:
  // A log must be made here or by another shared_ptr, because Listen calls shared_from_this, which
  // throws bad_weak_ptr on an object that no shared_ptr owns.
  static std::shared_ptr<TestLog> Create() { return std::make_shared<TestLog>(); }

  // Status, Trace, Debug and Complete; a sub-test's Complete is logged with its direction.
  template <typename Source>
  void Listen(Source& source) {
    const std::shared_ptr<TestLog> self = shared_from_this();
    source.Status.Subscribe([self](const std::string& t) { self->Record("Status", t); });
    source.Trace.Subscribe([self](const std::string& t) { self->Record("Trace", t); });
    source.Debug.Subscribe([self](const std::string& t) { self->Record("Debug", t); });
    // Chosen at compile time: a source whose Complete takes a handler with an integer is logged
    // with that direction, such as "0". Others, like the order, get the handler without arguments.
    if constexpr (requires { source.Complete.Subscribe([](std::int32_t) {}); }) {
      source.Complete.Subscribe(
          [self](std::int32_t direction) { self->Record("Complete", std::to_string(direction)); });
    } else {
      source.Complete.Subscribe([self] { self->Record("Complete", ""); });
    }
  }

  void Record(const std::string& event, const std::string& text) {
    {
      std::lock_guard lock(mMutex);
      // The time is taken under the lock, so the times in the list never run backwards.
      mTexts.push_back({event, text, Clock::now()});
    }
    // Notified after the lock is released, so a woken waiter needn't block on the mutex again.
    mChanged.notify_all();
  }

  // Returns a copy, so callers can loop over it while other threads go on recording.
  std::vector<LoggedText> All() const {
    std::lock_guard lock(mMutex);
    return mTexts;
  }

  std::vector<std::string> Texts(const std::string& event) const {
    std::vector<std::string> texts;
    for (const LoggedText& logged : All()) {
      if (logged.event == event) {
        texts.push_back(logged.text);
      }
    }
    return texts;
  }

  std::size_t Count(const std::string& event, const std::string& text) const {
    const std::vector<std::string> texts = Texts(event);
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }

  bool HasPrefix(const std::string& event, const std::string& prefix) const {
    const std::vector<std::string> texts = Texts(event);
    // A find from the end limited to position 0 can match only at the start of the text.
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }

  // When the text was first raised; Clock::time_point{} when never.
  Clock::time_point When(const std::string& event, const std::string& text) const {
    for (const LoggedText& logged : All()) {
      if (logged.event == event && logged.text == text) {
        return logged.when;
      }
    }
    return {};
  }

  bool WaitFor(const std::string& event, const std::string& text,
               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
      return std::any_of(mTexts.begin(), mTexts.end(), [&](const LoggedText& logged) {
        return logged.event == event && logged.text == text;
      });
    });
  }

  bool WaitForComplete(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mMutex);
    // The condition is checked before the first sleep, so a Complete recorded before this call
    // returns true at once.
    return mChanged.wait_for(lock, timeout, [&] {
      return std::any_of(mTexts.begin(), mTexts.end(),
                         [](const LoggedText& logged) { return logged.event == "Complete"; });
    });
  }

 private:
  // Mutable, because the const queries and waits have to lock it.
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<LoggedText> mTexts;
};

// True once nothing holds the object any more.
template <typename T>
bool WaitGone(const std::weak_ptr<T>& object, std::chrono::milliseconds timeout) {
  // A weak pointer gives no signal when its object dies, so this polls every 5 ms until the
  // deadline.
  const auto deadline = Clock::now() + timeout;
  while (!object.expired()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pellix::throughput::testing
