/*
 * Declares the cancelling side of a state that its tokens share; Cancel has no counterpart that
 * undoes it.
 */
#pragma once

#include <memory>

#include "platform/CancellationToken.h"

namespace pellix::platform {

class CancellationState;

class CancellationTokenSource {
 public:
  CancellationTokenSource();

  void Cancel();
  bool IsCancellationRequested() const;
  CancellationToken Token() const;

 private:
  std::shared_ptr<CancellationState> mState;
};

}  // namespace pellix::platform
