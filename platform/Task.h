#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace pellix::platform {

// A background task on a thread of its own. Destroying the handle joins the
// thread, or lets it finish by itself when the handle dies on that very thread
// (an object that its own task keeps alive).
class Task {
 public:
  explicit Task(std::function<void()> body);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  bool IsCompleted() const { return mCompleted->load(); }
  void Join();

 private:
  std::shared_ptr<std::atomic<bool>> mCompleted = std::make_shared<std::atomic<bool>>(false);
  std::thread mThread;
};

}  // namespace pellix::platform
