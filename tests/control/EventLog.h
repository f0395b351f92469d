/*
 * Records the texts that events raise, so that tests can compare, count or wait for them. Each
 * Listen overload and ListenTo subscribe callbacks that append to one shared record, from
 * whichever thread raises the event. Readers lock that record or work on a copy of it, so they can
 * run while events still arrive. Subscribe before the action under test, since earlier texts are
 * not captured.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "control/ActionManager2.h"
#include "control/PellixClient2.h"

namespace pellix::control::testing {

struct LoggedText {
  std::string event;
  std::string text;
  std::thread::id thread;
  std::chrono::steady_clock::time_point when;

  // Thread and time are left out, so expected values can be written with empty braces for both.
  bool operator==(const LoggedText& other) const {
    return event == other.event && text == other.text;
  }
};

// Every text a manager or a client raises, in the order raised. The record
// lives on while a subscription does, so a manager released late (on a test
// thread that still held it) never writes into a gone log.
class EventLog {
 public:
  void Listen(ActionManager2& manager) {
    for (auto [event, name] : {std::pair{&manager.Status, "Status"},
                               {&manager.ConnectionStatus, "ConnectionStatus"},
                               {&manager.Debug, "Debug"},
                               {&manager.Trace, "Trace"}}) {
      // The callback holds its own reference to the record and does not capture this, so it stays
      // valid after the log is destroyed.
      event->Subscribe([shared = mShared, name = std::string(name)](const std::string& t) {
        shared->Record(name, t);
      });
    }
  }

  void Listen(PellixClient2& client) {
    const auto listen = [this, &client](PellixClient2::StatusEvent& event, std::string name) {
      const PellixClient2* source = &client;
      event.Subscribe(
          [shared = mShared, source, name](const PellixClient2& sender, const std::string& t) {
            // The sender is compared by address. A client that passes another object as sender
            // gets its text filed under a different name, so a lookup by the plain name misses it.
            shared->Record(&sender == source ? name : name + " (foreign sender)", t);
          });
    };
    listen(client.StatusUpdate, "StatusUpdate");
    listen(client.ConnectionUpdate, "ConnectionUpdate");
    listen(client.PellixUpdate, "PellixUpdate");
    listen(client.DebugUpdate, "DebugUpdate");
    listen(client.TraceUpdate, "TraceUpdate");
  }

  // Any event whose last argument is its text.
  template <typename... Args>
  void ListenTo(platform::Event<Args...>& event, const std::string& name) {
    event.Subscribe([shared = mShared, name](const Args&... args) {
      // The index is the argument count minus one: for two arguments it is 1, the second. That
      // argument must convert to a string.
      shared->Record(name, std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...)));
    });
  }

  std::vector<LoggedText> All() const {
    std::lock_guard lock(mShared->mutex);
    // Returns a copy made under the lock, so callers can loop over it while other threads go on
    // recording.
    return mShared->texts;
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

  // Texts raised on the calling thread.
  std::vector<LoggedText> OnThisThread() const {
    std::vector<LoggedText> mine;
    for (const LoggedText& logged : All()) {
      if (logged.thread == std::this_thread::get_id()) {
        mine.push_back(logged);
      }
    }
    return mine;
  }

  std::size_t Count(const std::string& event, const std::string& text) const {
    std::size_t count = 0;
    for (const LoggedText& logged : All()) {
      count += logged.event == event && logged.text == text ? 1 : 0;
    }
    return count;
  }

  // Counts every matching text since the start or the last Clear, so one raised before the call
  // satisfies it at once. Returns false if fewer than count have been seen when the timeout ends.
  bool WaitFor(const std::string& event, const std::string& text, std::chrono::milliseconds timeout,
               std::size_t count = 1) const {
    std::unique_lock lock(mShared->mutex);
    return mShared->changed.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const LoggedText& logged : mShared->texts) {
        seen += logged.event == event && logged.text == text ? 1 : 0;
      }
      return seen >= count;
    });
  }

  // Subscriptions stay in place; only the counts start again from zero.
  void Clear() {
    std::lock_guard lock(mShared->mutex);
    mShared->texts.clear();
  }

 private:
  struct Shared {
    void Record(const std::string& event, const std::string& text) {
      {
        std::lock_guard lock(mutex);
        // The time is taken under the lock, so the times never decrease along the list.
        texts.push_back(
            {event, text, std::this_thread::get_id(), std::chrono::steady_clock::now()});
      }
      // Notifying after the lock is released lets a woken WaitFor take the mutex without blocking
      // on this thread.
      changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LoggedText> texts;
  };

  std::shared_ptr<Shared> mShared = std::make_shared<Shared>();
};

}  // namespace pellix::control::testing
