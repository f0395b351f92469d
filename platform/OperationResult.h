#pragma once

#include <string_view>

#include "platform/SocketError.h"

namespace pellix::platform {

// What a caller learns of one send or receive when its wait is over.
struct OperationResult {
  bool completed = false;
  SocketError error = SocketError::Success;

  // The error's name, or "Operation Timeout" when nothing completed in time.
  std::string_view Response() const {
    return completed ? SocketErrorName(error) : std::string_view("Operation Timeout");
  }
};

}  // namespace pellix::platform
