#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace pellix::peer {

using Clock = std::chrono::steady_clock;

struct Datagram {
  std::vector<std::uint8_t> bytes;
  // When the kernel took it in; on loopback that is within the sender's send, so the
  // arrivals of datagrams at different ports keep the order of their sends, however late
  // each port's thread reads them.
  Clock::time_point arrival;
  sockaddr_in sender;
};

// One UDP socket of the test server on 127.0.0.1. Every datagram is recorded
// with its arrival time and sender, then handed to the reply script, which runs
// on the peer's receive thread. A filter sees each datagram first and may take
// it, so that a flood costs no more than the filter.
class PeerSocket {
 public:
  using Script = std::function<void(PeerSocket&, const Datagram&)>;
  // True when it took the datagram: it is then neither recorded nor scripted.
  using Filter = std::function<bool(std::span<const std::uint8_t>, Clock::time_point arrival)>;

  // Port 0 takes an ephemeral port. receiveBuffer 0 keeps the system default.
  // Without coalescing the kernel hands over every datagram by itself, as an
  // older server reads them.
  explicit PeerSocket(std::uint16_t port = 0, int receiveBuffer = 0, bool coalescing = true);
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  std::uint16_t Port() const { return mPort; }
  int Fd() const { return mFd; }
  // Off: datagrams still reach the script but are not kept (floods).
  void SetRecording(bool on) { mRecording = on; }
  void SetScript(Script script);
  void SetFilter(Filter filter);
  void Send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to);
  // Datagrams of `segment` bytes each (the last may be shorter), one after
  // another in bytes, in one segmentation-offload send, to the connected peer
  // where `to` is none; false when it failed.
  static bool SendSegments(int fd, const std::uint8_t* bytes, std::size_t length,
                           std::size_t segment, const sockaddr_in* to);
  // Sends to the sender of the newest datagram.
  void Reply(const std::vector<std::uint8_t>& bytes);

  std::vector<Datagram> Datagrams() const;
  std::size_t Count() const;
  void Clear();
  // Waits until the recorded datagrams satisfy the predicate; false on timeout.
  bool WaitFor(const std::function<bool(const std::vector<Datagram>&)>& done,
               std::chrono::milliseconds timeout) const;
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

  // What one read of a socket took: a run of datagrams where receive offload
  // coalesced them, all of `segment` bytes but the last.
  struct Read {
    sockaddr_in sender{};
    std::size_t size = 0;
    std::size_t segment = 0;
    // When the kernel took it in (SO_TIMESTAMPNS), else when it was read.
    Clock::time_point arrival;
  };
  // One read without waiting; false when nothing was there.
  static bool ReadOnce(int fd, std::vector<std::uint8_t>& buffer, Read& read);
  // Each datagram of the read, in order; an empty one too.
  static void EachDatagram(const std::vector<std::uint8_t>& buffer, const Read& read,
                           const std::function<void(std::span<const std::uint8_t>)>& take);

  static sockaddr_in Loopback(std::uint16_t port);
  // A UDP socket bound on 127.0.0.1 (port 0: ephemeral); bound gets its port.
  static int OpenBound(std::uint16_t port, int receiveBuffer, std::uint16_t& bound);

 private:
  void Run();
  void Handle(std::span<const std::uint8_t> bytes, Clock::time_point arrival,
              const sockaddr_in& sender, const Script& script, const Filter& filter);

  std::uint16_t mPort = 0;  // before mFd, whose initialisation sets it
  int mFd = -1;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mRecording{true};
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<Datagram> mDatagrams;
  Script mScript;
  Filter mFilter;
  sockaddr_in mLastSender{};
  std::thread mThread;
};

}  // namespace pellix::peer
