/*
 * Creates one shared state and hands it to each token, so one Cancel reaches them all, even those
 * taken out afterwards.
 */
#include "platform/CancellationTokenSource.h"

#include "platform/CancellationState.h"

namespace pellix::platform {

CancellationTokenSource::CancellationTokenSource()
    : mState(std::make_shared<CancellationState>()) {}

void CancellationTokenSource::Cancel() { mState->Cancel(); }

bool CancellationTokenSource::IsCancellationRequested() const { return mState->IsCancelled(); }

CancellationToken CancellationTokenSource::Token() const { return CancellationToken(mState); }

}  // namespace pellix::platform
