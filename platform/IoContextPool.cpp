#include "platform/IoContextPool.h"

#include <chrono>

namespace pellix::platform {
namespace {

// A manager released at exit may still finish a round of its loops.
constexpr auto kExitGrace = std::chrono::seconds(10);
// Only connects run here, each a name lookup and a connect, and few at a time: the second
// thread keeps one socket's slow lookup from holding another's connect.
constexpr unsigned kThreads = 2;

}  // namespace

// Destroyed with the other statics, before any built ahead of the pool.
class IoContextPool::ExitWait {
 public:
  explicit ExitWait(IoContextPool& pool) : mPool(pool) {}
  ~ExitWait() { mPool.StopAtExit(); }
  ExitWait(const ExitWait&) = delete;
  ExitWait& operator=(const ExitWait&) = delete;

 private:
  IoContextPool& mPool;
};

IoContextPool& IoContextPool::Instance() {
  static IoContextPool* const pool = new IoContextPool();
  static const ExitWait exitWait(*pool);
  return *pool;
}

IoContextPool::IoContextPool() : mWork(asio::make_work_guard(mContext)) {
  for (unsigned i = 0; i < kThreads; ++i) {
    mThreads.emplace_back([this] { mContext.run(); });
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

// Stopping under open sockets would end completions they still wait for; the
// process is ending, so their threads are left to it then.
void IoContextPool::StopAtExit() {
  std::unique_lock lock(mMutex);
  if (!mClosed.wait_for(lock, kExitGrace, [this] { return mSockets == 0; })) {
    return;
  }
  lock.unlock();
  mWork.reset();
  mContext.stop();
  for (std::thread& thread : mThreads) {
    thread.join();
  }
  mThreads.clear();
}

}  // namespace pellix::platform
