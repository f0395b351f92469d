#include "platform/Task.h"

namespace pellix::platform {

Task::Task(std::function<void()> body)
    : mThread([completed = mCompleted, body = std::move(body)]() mutable {
        try {
          body();
        } catch (...) {
          // The bodies catch their own failures; none may end the process.
        }
        body = nullptr;
        completed->store(true);
      }) {}

Task::~Task() {
  if (!mThread.joinable()) {
    return;
  }
  if (mThread.get_id() == std::this_thread::get_id()) {
    mThread.detach();
  } else {
    mThread.join();
  }
}

void Task::Join() {
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
    mThread.join();
  }
}

}  // namespace pellix::platform
