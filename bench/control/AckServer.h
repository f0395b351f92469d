#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace pellix::bench {

// A test server on 127.0.0.1 that acknowledges every Attach and Release. It
// blocks in its receive, so it adds no CPU time of its own to a measurement.
class AckServer {
 public:
  AckServer();
  ~AckServer();
  AckServer(const AckServer&) = delete;
  AckServer& operator=(const AckServer&) = delete;

  std::uint16_t Port() const { return mPort; }
  int Acks() const { return mAcks; }

 private:
  void Run();

  int mFd = -1;
  std::uint16_t mPort = 0;
  std::atomic<int> mAcks{0};
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

}  // namespace pellix::bench
