#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace pellix::platform {

// A multicast event whose handler list is replaced by compare-and-swap, so that
// subscribers on any thread never take a lock and a raise never blocks.
// Superseded lists are kept until the event goes: a raise on another thread may
// still be walking one, and subscriptions are few per object.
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
  }

  // Returns the token that removes this handler again.
  Token Subscribe(Handler handler) {
    const Token token = mNextToken.fetch_add(1) + 1;
    // Copied, not moved: a lost race runs the change again.
    Replace([&](std::vector<Entry>& entries) { entries.push_back({token, handler}); });
    return token;
  }

  // Removing a token that is not subscribed changes nothing.
  void Unsubscribe(Token token) {
    Replace([&](std::vector<Entry>& entries) {
      std::erase_if(entries, [token](const Entry& e) { return e.token == token; });
    });
  }

  bool HasSubscribers() const {
    const List* list = mCurrent.load(std::memory_order_acquire);
    return list != nullptr && !list->entries.empty();
  }

  // Calls the handlers on the calling thread, only when there is at least one.
  void Raise(Args... args) const {
    const List* list = mCurrent.load(std::memory_order_acquire);
    if (list == nullptr) {
      return;
    }
    for (const Entry& entry : list->entries) {
      entry.handler(args...);
    }
  }

 private:
  struct Entry {
    Token token;
    Handler handler;
  };
  struct List {
    std::vector<Entry> entries;
    const List* retiredNext = nullptr;
  };

  template <typename Change>
  void Replace(Change change) {
    const List* current = mCurrent.load(std::memory_order_acquire);
    for (;;) {
      auto* next = new List{current != nullptr ? current->entries : std::vector<Entry>{}, nullptr};
      change(next->entries);
      if (mCurrent.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        Retire(current);
        return;
      }
      delete next;
    }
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
  std::atomic<Token> mNextToken{0};
};

}  // namespace pellix::platform
