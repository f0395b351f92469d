#include "protocol/KeyGenerator.h"

namespace pellix::protocol {

std::atomic<std::int32_t> KeyGenerator::mLastKey{1};

std::int32_t KeyGenerator::NewKey() noexcept {
  // Wrap and advance in one compare-exchange so two test directions never share a key.
  std::int32_t current = mLastKey.load();
  std::int32_t key = 0;
  do {
    key = current >= WRAP_AT ? 1 : current;
  } while (!mLastKey.compare_exchange_weak(current, key + 1));
  return key;
}

}  // namespace pellix::protocol
