/*
 * Counts the arrivals of each command and key pair and picks the one to acknowledge, under a mutex
 * because scripting and counting may run on different threads.
 */
#include "AckScript.h"

namespace pellix::peer {

void AckScript::AckAttempt(protocol::PellixCmdType command, int attempt) {
  std::lock_guard lock(mMutex);
  mAttemptToAck[static_cast<std::int32_t>(command)] = attempt;
}

bool AckScript::Take(const ControlMessage& message) {
  std::lock_guard lock(mMutex);
  const int arrival = ++mArrivals[{message.command, message.key}];
  const auto chosen = mAttemptToAck.find(message.command);
  return arrival == (chosen == mAttemptToAck.end() ? 1 : chosen->second);
}

}  // namespace pellix::peer
