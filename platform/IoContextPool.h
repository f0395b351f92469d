#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

namespace pellix::platform {

// The process's I/O completion threads. Completions may block for up to a
// second in the callers' own waits, so the pool keeps enough threads that such
// waits never starve the completions they wait for.
class IoContextPool {
 public:
  static IoContextPool& Instance();

  asio::io_context& Context() { return mContext; }

  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;
  ~IoContextPool();

 private:
  IoContextPool();

  asio::io_context mContext;
  asio::executor_work_guard<asio::io_context::executor_type> mWork;
  std::vector<std::thread> mThreads;
};

}  // namespace pellix::platform
