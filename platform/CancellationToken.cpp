/*
 * Answers from the shared state, or as never cancelled when there is none.
 */
#include "platform/CancellationToken.h"

#include <thread>

#include "platform/CancellationState.h"

namespace pellix::platform {

CancellationToken::CancellationToken(std::shared_ptr<CancellationState> state)
    : mState(std::move(state)) {}

bool CancellationToken::IsCancellationRequested() const {
  return mState != nullptr && mState->IsCancelled();
}

bool CancellationToken::WaitFor(std::chrono::milliseconds timeout) const {
  // A default-made token has nothing that could wake it, so it sleeps out the full timeout.
  if (mState == nullptr) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  return mState->WaitFor(timeout);
}

}  // namespace pellix::platform
