#include "platform/IoContextPool.h"

#include <algorithm>
#include <chrono>

namespace pellix::platform {
namespace {

// A manager released at exit may still finish a round of its loops.
constexpr auto kExitGrace = std::chrono::seconds(10);

}  // namespace

IoContextPool& IoContextPool::Instance() {
  static IoContextPool pool;
  return pool;
}

IoContextPool::IoContextPool()
    : mContext(new asio::io_context()), mWork(asio::make_work_guard(*mContext)) {
  const unsigned count = std::max(8u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    mThreads.emplace_back([context = mContext] { context->run(); });
  }
}

void IoContextPool::SocketOpened() {
  std::lock_guard lock(mMutex);
  ++mSockets;
}

void IoContextPool::SocketClosed() {
  std::lock_guard lock(mMutex);
  --mSockets;
  mClosed.notify_all();
}

IoContextPool::~IoContextPool() {
  std::unique_lock lock(mMutex);
  if (!mClosed.wait_for(lock, kExitGrace, [this] { return mSockets == 0; })) {
    // Tearing down under open sockets would free what they still use; the
    // process is ending, so the threads are left to it.
    for (std::thread& thread : mThreads) {
      thread.detach();
    }
    return;
  }
  lock.unlock();
  mWork.reset();
  mContext->stop();
  for (std::thread& thread : mThreads) {
    thread.join();
  }
  delete mContext;
}

}  // namespace pellix::platform
