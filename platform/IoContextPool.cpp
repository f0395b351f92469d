#include "platform/IoContextPool.h"

#include <algorithm>

namespace pellix::platform {

IoContextPool& IoContextPool::Instance() {
  static IoContextPool pool;
  return pool;
}

IoContextPool::IoContextPool() : mWork(asio::make_work_guard(mContext)) {
  const unsigned count = std::max(8u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    mThreads.emplace_back([this] { mContext.run(); });
  }
}

IoContextPool::~IoContextPool() {
  mWork.reset();
  mContext.stop();
  for (std::thread& thread : mThreads) {
    thread.join();
  }
}

}  // namespace pellix::platform
