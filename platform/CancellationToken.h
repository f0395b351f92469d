#pragma once

#include <chrono>
#include <memory>

namespace pellix::platform {

class CancellationState;

// A view of a CancellationTokenSource; cheap to copy, valid after the source is gone.
class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(std::shared_ptr<CancellationState> state);

  bool IsCancellationRequested() const;
  // Sleeps for the timeout or until cancelled; true when cancelled.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<CancellationState> mState;
};

}  // namespace pellix::platform
