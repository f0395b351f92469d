#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "ControlPeer.h"
#include "protocol/PellixCmdType.h"

namespace pellix::peer {

// Which attempts of the agent's test commands the server acknowledges: the
// k-th arrival of each key of a command, none for 0. Every command is
// acknowledged at its first attempt unless told otherwise.
class AckScript {
 public:
  void AckAttempt(protocol::PellixCmdType command, int attempt);
  // Counts this arrival of the message's key; true when it is the one to acknowledge.
  bool Take(const ControlMessage& message);

 private:
  std::mutex mMutex;
  std::map<std::int32_t, int> mAttemptToAck;
  std::map<std::pair<std::int32_t, std::int32_t>, int> mArrivals;
};

}  // namespace pellix::peer
