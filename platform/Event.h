#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pellix::platform {

namespace detail {

// The handlers running on this thread, innermost first: an Unsubscribe made
// from inside a handler must not wait for that very call.
struct RunningHandler {
  const void* slot;
  const RunningHandler* outer;
};

inline thread_local const RunningHandler* tRunningHandler = nullptr;

inline int RunningOnThisThread(const void* slot) {
  int count = 0;
  for (const RunningHandler* frame = tRunningHandler; frame != nullptr; frame = frame->outer) {
    count += frame->slot == slot ? 1 : 0;
  }
  return count;
}

}  // namespace detail

// A multicast event whose handler list is replaced by compare-and-swap, so that
// subscribers on any thread never take a lock and a raise never blocks.
// Superseded lists and every slot are kept until the event goes: a raise on
// another thread may still be walking a list, and subscriptions are few per object.
// Once Unsubscribe has returned, that handler neither runs nor starts on any
// thread, except a call of it that the unsubscribing thread is itself inside.
template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using Token = std::uint64_t;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  ~Event() {
    delete mCurrent.load();
    const List* retired = mRetired.load();
    while (retired != nullptr) {
      const List* next = retired->retiredNext;
      delete retired;
      retired = next;
    }
    const Known* known = mKnown.load();
    while (known != nullptr) {
      const Known* next = known->next;
      delete known;
      known = next;
    }
  }

  // Returns the token that removes this handler again.
  Token Subscribe(Handler handler) {
    const Token token = mNextToken.fetch_add(1) + 1;
    auto slot = std::make_shared<Slot>(token, std::move(handler));
    Remember(slot);
    Replace([&](Slots& entries) { entries.push_back(slot); });
    return token;
  }

  // Removing a token that was never subscribed changes nothing. Blocks while
  // the handler runs on other threads, also when an earlier Unsubscribe of the
  // same token already took it off the list.
  void Unsubscribe(Token token) {
    Replace([&](Slots& entries) {
      std::erase_if(entries,
                    [token](const std::shared_ptr<Slot>& slot) { return slot->token == token; });
    });
    if (Slot* slot = Find(token)) {
      slot->Quiesce();
    }
  }

  bool HasSubscribers() const {
    const List* list = mCurrent.load(std::memory_order_acquire);
    return list != nullptr && !list->entries.empty();
  }

  // Calls the handlers on the calling thread, only when there is at least one.
  void Raise(Args... args) const {
    RaiseWhile([] { return true; }, args...);
  }

  // As Raise, but no further handler is called once `go` returns false; it is
  // asked before each one.
  template <typename Go>
  void RaiseWhile(const Go& go, Args... args) const {
    const List* list = mCurrent.load(std::memory_order_acquire);
    if (list == nullptr) {
      return;
    }
    for (const std::shared_ptr<Slot>& slot : list->entries) {
      if (!go()) {
        return;
      }
      const Call call(*slot);
      if (call.Admitted()) {
        slot->handler(args...);
      }
    }
  }

 private:
  // A raise counts itself in before it looks at `removed`, and Unsubscribe
  // sets `removed` before it looks at the count (both sequentially consistent):
  // either the raise sees the removal, or Unsubscribe sees the call and waits.
  struct Slot {
    Slot(Token t, Handler h) : token(t), handler(std::move(h)) {}

    void Quiesce() {
      removed.store(true);
      const int own = detail::RunningOnThisThread(this);
      for (int running = inFlight.load(); running > own; running = inFlight.load()) {
        inFlight.wait(running);
      }
    }

    const Token token;
    const Handler handler;
    mutable std::atomic<int> inFlight{0};
    std::atomic<bool> removed{false};
  };

  class Call {
   public:
    explicit Call(const Slot& slot) : mSlot(slot), mFrame{&slot, detail::tRunningHandler} {
      mSlot.inFlight.fetch_add(1);
      mAdmitted = !mSlot.removed.load();
      detail::tRunningHandler = &mFrame;
    }
    ~Call() {
      detail::tRunningHandler = mFrame.outer;
      mSlot.inFlight.fetch_sub(1);
      // Only an Unsubscribe under way can be waiting.
      if (mSlot.removed.load()) {
        mSlot.inFlight.notify_all();
      }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool Admitted() const { return mAdmitted; }

   private:
    const Slot& mSlot;
    const detail::RunningHandler mFrame;
    bool mAdmitted = false;
  };

  using Slots = std::vector<std::shared_ptr<Slot>>;
  struct List {
    Slots entries;
    const List* retiredNext = nullptr;
  };

  template <typename Change>
  void Replace(Change change) {
    const List* current = mCurrent.load(std::memory_order_acquire);
    for (;;) {
      auto* next = new List{current != nullptr ? current->entries : Slots{}, nullptr};
      change(next->entries);
      if (mCurrent.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        Retire(current);
        return;
      }
      delete next;
    }
  }

  // Every slot ever subscribed, newest first: a repeated Unsubscribe must still
  // find the handler it has to wait for.
  struct Known {
    std::shared_ptr<Slot> slot;
    const Known* next = nullptr;
  };

  void Remember(std::shared_ptr<Slot> slot) {
    auto* node = new Known{std::move(slot), mKnown.load()};
    while (!mKnown.compare_exchange_weak(node->next, node)) {
    }
  }

  Slot* Find(Token token) const {
    for (const Known* known = mKnown.load(); known != nullptr; known = known->next) {
      if (known->slot->token == token) {
        return known->slot.get();
      }
    }
    return nullptr;
  }

  void Retire(const List* list) {
    if (list == nullptr) {
      return;
    }
    auto* node = const_cast<List*>(list);
    node->retiredNext = mRetired.load(std::memory_order_relaxed);
    while (!mRetired.compare_exchange_weak(node->retiredNext, node, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
  }

  std::atomic<const List*> mCurrent{nullptr};
  std::atomic<const List*> mRetired{nullptr};
  std::atomic<const Known*> mKnown{nullptr};
  std::atomic<Token> mNextToken{0};
};

}  // namespace pellix::platform
