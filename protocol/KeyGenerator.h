#pragma once

#include <atomic>
#include <cstdint>

namespace pellix::protocol {

// Message keys for the test channels: 1 to 32766, then 1 again, shared by the whole process.
class KeyGenerator {
 public:
  static std::int32_t NewKey() noexcept;

 private:
  static constexpr std::int32_t WRAP_AT = 32767;

  static std::atomic<std::int32_t> mLastKey;
};

}  // namespace pellix::protocol
