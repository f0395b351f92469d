#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pellix::platform {

// The process's I/O completion threads, on which message sockets resolve and
// connect. The pool is never destroyed, so a socket can still close after
// static destruction began; at exit the threads stop once every socket that
// registered has closed, or are left to the ending process.
class IoContextPool {
 public:
  static IoContextPool& Instance();

  asio::io_context& Context() { return mContext; }
  void SocketOpened();
  void SocketClosed();

  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

 private:
  class ExitWait;

  IoContextPool();
  ~IoContextPool() = default;
  void StopAtExit();

  asio::io_context mContext;
  asio::executor_work_guard<asio::io_context::executor_type> mWork;
  std::vector<std::thread> mThreads;
  std::mutex mMutex;
  std::condition_variable mClosed;
  int mSockets = 0;
};

}  // namespace pellix::platform
