#include "platform/UdpSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/IoContextPool.h"

namespace pellix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A receive whose caller's wait ended before a datagram came: an I/O thread
// completes it unless a later caller takes it over.
struct PostedReceive {
  std::shared_ptr<AutoResetEvent> done;
  std::vector<std::uint8_t> buffer;
  UdpSocket::Dispatch dispatch;
};

// A send that found the buffer full until its caller's wait ended: it still goes.
struct PostedSend {
  std::shared_ptr<AutoResetEvent> done;
  std::vector<std::uint8_t> data;
  Endpoint remote;
};

// The buffer of receives completed on the calling thread.
thread_local std::vector<std::uint8_t> tBuffer;
// The socket whose call this thread is inside, and how deeply.
thread_local const void* tSocket = nullptr;
thread_local std::uint32_t tDepth = 0;

// Set in the count of calls using a socket once it closes.
constexpr std::uint32_t kClosed = 1u << 31;

void CheckSize(std::int32_t bytes) {
  if (bytes < 0) {
    throw std::invalid_argument("Specified argument was out of the range of valid values.");
  }
}

[[noreturn]] void ThrowDisposed() { throw std::runtime_error("Cannot access a disposed object."); }

// Errors that an ICMP message left on a connected socket. The kernel hands
// them to whichever call comes first; they belong to the sends that caused them.
bool IsPeerError(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == EHOSTDOWN;
}

bool Retry(int error) { return error == EAGAIN || error == EINTR; }

// A receive that met a refusal meant for a send: it keeps waiting.
constexpr int kRefusalKept = -1;

int LastError() { return errno == EWOULDBLOCK ? EAGAIN : errno; }

}  // namespace

// Callers wait on their own thread, in one blocking system call with the
// socket's timeout, so a datagram costs no thread hand-off and no wake-up of
// an I/O thread. The descriptor is in the reactor only while an operation is
// posted and no caller waits for it.
class UdpSocket::State : public std::enable_shared_from_this<UdpSocket::State> {
 public:
  State()
      : mPool(IoContextPool::Instance()),
        mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
        mReactor(mPool.Context()) {
    if (mFd < 0) {
      throw std::system_error(errno, std::system_category());
    }
    mPool.SocketOpened();
  }

  ~State() {
    if (!mFdClosed) {
      ReleaseReactor();
      ::close(mFd);
    }
    mPool.SocketClosed();
  }

  void SetOption(int name, std::int32_t value) {
    CheckSize(value);
    const Entry entry(*this);
    if (::setsockopt(mFd, SOL_SOCKET, name, &value, sizeof value) != 0) {
      throw std::system_error(errno, std::system_category());
    }
  }

  void SetDontFragment(bool value) {
    const Entry entry(*this);
    const int mode = value ? IP_PMTUDISC_DO : IP_PMTUDISC_WANT;
    if (::setsockopt(mFd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode) != 0) {
      throw std::system_error(errno, std::system_category());
    }
  }

  void SetReceiveForced(std::int32_t value) {
    CheckSize(value);
    const Entry entry(*this);
    if (::setsockopt(mFd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) != 0 &&
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
      throw std::system_error(errno, std::system_category());
    }
  }

  void Connect(const Endpoint& remote) {
    const Entry entry(*this);
    std::lock_guard lock(mMutex);
    mConnected = false;
    mPeer = remote;
    mConnected = ::connect(mFd, remote.data(), static_cast<socklen_t>(remote.size())) == 0;
  }

  Endpoint LocalEndpoint() {
    Endpoint local;
    const Entry entry(*this, std::nothrow);
    if (!entry) {
      return local;
    }
    socklen_t length = static_cast<socklen_t>(local.capacity());
    if (::getsockname(mFd, local.data(), &length) == 0) {
      local.resize(length);
    }
    return local;
  }

  OperationResult Send(std::span<const std::uint8_t> data, const Endpoint& remote,
                       const std::shared_ptr<AutoResetEvent>& done,
                       std::chrono::milliseconds timeout) {
    const Entry entry(*this);
    const bool toPeer = IsPeer(remote);
    // A refusal kept from a receive is reported here, but this datagram still goes.
    int kept = mPeerError.load() != 0 ? mPeerError.exchange(0) : 0;
    int error = SendTimed(data, remote, toPeer, timeout);
    if (error == 0 && kept == 0) {
      return OperationResult{true, SocketError::Success};
    }
    if (IsPeerError(error)) {
      // The kernel gave this call a refusal left by an earlier datagram instead of sending.
      kept = error;
      error = SendTimed(data, remote, toPeer, timeout);
    }
    if (Retry(error) && !Closed()) {
      std::lock_guard lock(mMutex);
      PostSend(data, remote, done);
      return OperationResult{false, SocketError::Success};
    }
    return OperationResult{true, SocketErrorFromErrno(error != 0 ? error : kept)};
  }

  OperationResult Receive(std::int32_t bufferSize, const std::shared_ptr<AutoResetEvent>& done,
                          std::chrono::milliseconds timeout, Dispatch dispatch) {
    CheckSize(bufferSize);
    const Entry entry(*this);
    std::unique_lock lock(mMutex);
    if (!TakeTurn(lock, timeout)) {
      return OperationResult{false, SocketError::Success};
    }
    // A posted receive is this call's receive now: the reactor lets it go.
    std::shared_ptr<PostedReceive> posted = std::move(mPosted);
    if (posted != nullptr) {
      mReadArmed = false;
      ReleaseIfIdle();
    }
    lock.unlock();
    std::vector<std::uint8_t>& buffer = posted != nullptr ? posted->buffer : tBuffer;
    if (posted == nullptr) {
      tBuffer.resize(static_cast<std::size_t>(bufferSize));
    }
    std::size_t received = 0;
    const int error = ReceiveTimed(buffer, received, timeout);
    lock.lock();
    mReceiving = false;
    if (mTurnWaiters > 0) {
      mIdle.notify_all();
    }
    if (Retry(error) || Closed()) {
      if (!Closed()) {
        if (posted == nullptr) {
          posted = std::make_shared<PostedReceive>(
              PostedReceive{done, std::vector<std::uint8_t>(buffer.size()), std::move(dispatch)});
        }
        mPosted = std::move(posted);
        ArmRead();
      } else if (posted != nullptr) {
        posted->done->Set();
      }
      return OperationResult{false, SocketError::Success};
    }
    lock.unlock();
    if (error == 0) {
      RunDispatch(posted != nullptr ? posted->dispatch : dispatch,
                  std::span<const std::uint8_t>(buffer.data(), received));
    }
    if (posted != nullptr) {
      posted->done->Set();
    }
    return OperationResult{true, SocketErrorFromErrno(error)};
  }

  void Close() {
    std::unique_lock lock(mMutex);
    if ((mUsers.fetch_or(kClosed) & kClosed) == 0) {
      ::shutdown(mFd, SHUT_RDWR);  // ends the calls blocked in the kernel
      mIdle.notify_all();          // and those waiting for their turn
    }
    const std::uint32_t own = tSocket == this ? tDepth : 0;
    mIdle.wait(lock, [&] { return mUsers.load() == (kClosed | own); });
    if (mFdClosed) {
      return;
    }
    mFdClosed = true;
    if (mPosted != nullptr) {
      std::exchange(mPosted, nullptr)->done->Set();
    }
    for (const std::shared_ptr<PostedSend>& send : mPostedSends) {
      send->done->Set();
    }
    mPostedSends.clear();
    mReadArmed = false;
    ReleaseReactor();
    ::close(mFd);
  }

 private:
  // Counts a call that uses the descriptor, which stays open until none is left.
  class Entry {
   public:
    Entry(State& state, std::nothrow_t)
        : mState(state),
          mEntered((state.mUsers.fetch_add(1) & kClosed) == 0),
          mOuter(tSocket),
          mOuterDepth(tDepth) {
      tDepth = tSocket == &state ? tDepth + 1 : 1;
      tSocket = &state;
    }
    explicit Entry(State& state) : Entry(state, std::nothrow) {
      if (!mEntered) {
        ThrowDisposed();
      }
    }
    ~Entry() {
      tSocket = mOuter;
      tDepth = mOuterDepth;
      if (((mState.mUsers.fetch_sub(1) - 1) & kClosed) != 0) {
        std::lock_guard lock(mState.mMutex);
        mState.mIdle.notify_all();
      }
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    explicit operator bool() const { return mEntered; }

   private:
    State& mState;
    bool mEntered;
    const void* mOuter;
    std::uint32_t mOuterDepth;
  };

  bool Closed() const { return (mUsers.load() & kClosed) != 0; }

  // One receive at a time: a call made meanwhile waits, then receives itself
  // or takes over the receive left posted, in what is left of its timeout.
  bool TakeTurn(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds& timeout) {
    if (mReceiving) {
      const auto deadline = Clock::now() + timeout;
      ++mTurnWaiters;
      mIdle.wait_until(lock, deadline, [this] { return !mReceiving || Closed(); });
      --mTurnWaiters;
      timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    }
    if (mReceiving || Closed()) {
      return false;
    }
    mReceiving = true;
    return true;
  }

  // Sets a timeout option only when it changes: callers keep using the same one.
  void SetTimeout(int name, std::atomic<std::int64_t>& current, Clock::duration value) {
    const std::int64_t us =
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::microseconds>(value).count());
    if (current.load(std::memory_order_relaxed) == us) {
      return;
    }
    current.store(us, std::memory_order_relaxed);
    const timeval limit{static_cast<time_t>(us / 1'000'000),
                        static_cast<suseconds_t>(us % 1'000'000)};
    ::setsockopt(mFd, SOL_SOCKET, name, &limit, sizeof limit);
  }

  // Waits for readiness until the deadline; false once it has passed. The
  // descriptor is non-blocking while the reactor holds it.
  bool PollUntil(short events, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || Closed()) {
      return false;
    }
    pollfd ready{mFd, events, 0};
    ::poll(&ready, 1, static_cast<int>(left));
    return true;
  }

  // errno of the receive, 0 when buffer holds one datagram, EAGAIN when none came in time.
  int ReceiveTimed(std::vector<std::uint8_t>& buffer, std::size_t& received,
                   std::chrono::milliseconds timeout) {
    int error = EAGAIN;
    if (timeout.count() > 0) {
      SetTimeout(SO_RCVTIMEO, mReceiveTimeout, timeout);
      error = ReceiveNow(buffer, received, 0);
    } else {
      error = ReceiveNow(buffer, received, MSG_DONTWAIT);
    }
    if (!Retry(error) && error != kRefusalKept) {
      return error;
    }
    const Clock::time_point deadline = EarlyEndDeadline(error, timeout);
    while ((Retry(error) || error == kRefusalKept) && PollUntil(POLLIN, deadline)) {
      error = ReceiveNow(buffer, received, MSG_DONTWAIT);
    }
    return Retry(error) || error == kRefusalKept ? EAGAIN : error;
  }

  // The first attempt is made here, the rest of the wait elsewhere: a datagram
  // that goes at once returns through as few calls as it can, as the kernel's
  // send path has overwritten the CPU's record of the returns by then.
  [[gnu::always_inline]] int SendTimed(std::span<const std::uint8_t> data, const Endpoint& remote,
                                       bool toPeer, std::chrono::milliseconds timeout) {
    int error = EAGAIN;
    if (timeout.count() > 0) {
      SetTimeout(SO_SNDTIMEO, mSendTimeout, timeout);
      error = SendNow(data, remote, toPeer, 0);
    } else {
      error = SendNow(data, remote, toPeer, MSG_DONTWAIT);
    }
    return Retry(error) ? SendRest(data, remote, toPeer, timeout, error) : error;
  }

  [[gnu::noinline]] int SendRest(std::span<const std::uint8_t> data, const Endpoint& remote,
                                 bool toPeer, std::chrono::milliseconds timeout, int error) {
    const Clock::time_point deadline = EarlyEndDeadline(error, timeout);
    while (Retry(error) && PollUntil(POLLOUT, deadline)) {
      error = SendNow(data, remote, toPeer, MSG_DONTWAIT);
    }
    return error;
  }

  // A blocking call that timed out has had its time. One that ended at once,
  // on a kept refusal, a signal, or while the reactor held the descriptor
  // non-blocking, waits the rest by polling; the clock is read only then.
  Clock::time_point EarlyEndDeadline(int error, std::chrono::milliseconds timeout) const {
    const bool timedOut = error == EAGAIN && !mNonBlocking;
    return Clock::now() + (timedOut ? std::chrono::milliseconds(0) : timeout);
  }

  // Whether a datagram to remote goes by a plain send.
  bool IsPeer(const Endpoint& remote) const {
    if (!mConnected) {
      return false;
    }
    if (remote.protocol() == asio::ip::udp::v4() && mPeer.protocol() == asio::ip::udp::v4()) {
      const auto& to = *reinterpret_cast<const sockaddr_in*>(remote.data());
      const auto& peer = *reinterpret_cast<const sockaddr_in*>(mPeer.data());
      return to.sin_port == peer.sin_port && to.sin_addr.s_addr == peer.sin_addr.s_addr;
    }
    return remote == mPeer;
  }

  // errno of the attempt, 0 when the datagram went.
  int SendNow(std::span<const std::uint8_t> data, const Endpoint& remote, bool toPeer, int flags) {
    flags |= MSG_NOSIGNAL;
    const ssize_t sent = toPeer ? ::send(mFd, data.data(), data.size(), flags)
                                : ::sendto(mFd, data.data(), data.size(), flags, remote.data(),
                                           static_cast<socklen_t>(remote.size()));
    return sent >= 0 ? 0 : LastError();
  }

  // errno of the attempt, 0 when buffer holds one datagram.
  int ReceiveNow(std::vector<std::uint8_t>& buffer, std::size_t& received, int flags) {
    // MSG_TRUNC makes the kernel tell the datagram's real length, so none is cut short.
    const ssize_t length = ::recv(mFd, buffer.data(), buffer.size(), flags | MSG_TRUNC);
    if (length < 0) {
      const int error = LastError();
      if (IsPeerError(error)) {
        mPeerError = error;
        return kRefusalKept;
      }
      return error;
    }
    if (length == 0 && Closed()) {
      return ECANCELED;  // woken by Close
    }
    if (static_cast<std::size_t>(length) > buffer.size()) {
      return EMSGSIZE;
    }
    received = static_cast<std::size_t>(length);
    return 0;
  }

  void RunDispatch(const Dispatch& dispatch, std::span<const std::uint8_t> datagram) {
    if (Closed()) {
      return;
    }
    try {
      dispatch(datagram);
    } catch (...) {
      // The owners catch their own failures; nothing may unwind an I/O thread.
    }
  }

  // The reactor's part, all with the lock held.
  void Register() {
    if (!mReactor.is_open()) {
      mReactor.assign(mFd);
      mNonBlocking = true;  // the reactor's waits make it so
    }
  }

  void ReleaseIfIdle() {
    if (!mReadArmed && mPostedSends.empty()) {
      ReleaseReactor();
    }
  }

  // Cancels what the reactor still holds (those completions find nothing to
  // do) and makes the descriptor blocking again for the callers' waits.
  void ReleaseReactor() {
    if (mReactor.is_open()) {
      mReactor.release();
      int blocking = 0;
      ::ioctl(mFd, FIONBIO, &blocking);
      mNonBlocking = false;
    }
  }

  // The reactor reports readiness by its edges: one that came before the wait
  // was queued is not seen, so a descriptor ready now is handed over at once.
  template <typename Completion>
  void Arm(asio::posix::descriptor_base::wait_type type, short events, Completion completion) {
    Register();
    mReactor.async_wait(type, [completion](const std::error_code& code) { completion(code); });
    pollfd ready{mFd, events, 0};
    if (::poll(&ready, 1, 0) > 0) {
      asio::post(mPool.Context(), [completion] { completion(std::error_code()); });
    }
  }

  void ArmRead() {
    mReadArmed = true;
    Arm(asio::posix::descriptor_base::wait_read, POLLIN,
        [self = shared_from_this(), round = ++mReadRound](const std::error_code& code) {
          self->OnReadable(round, code);
        });
  }

  // Completes the posted receive, unless a caller took it over since this wait was armed.
  void OnReadable(std::uint64_t round, const std::error_code& code) {
    const Entry entry(*this, std::nothrow);
    if (!entry) {
      return;
    }
    std::unique_lock lock(mMutex);
    if (round != mReadRound || !mReadArmed || mPosted == nullptr) {
      return;
    }
    mReadArmed = false;
    std::size_t received = 0;
    const int error = code ? ECANCELED : ReceiveNow(mPosted->buffer, received, MSG_DONTWAIT);
    if (Retry(error) || error == kRefusalKept) {
      ArmRead();
      return;
    }
    const std::shared_ptr<PostedReceive> op = std::move(mPosted);
    ReleaseIfIdle();
    lock.unlock();
    if (error == 0) {
      RunDispatch(op->dispatch, std::span<const std::uint8_t>(op->buffer.data(), received));
    }
    op->done->Set();
  }

  void PostSend(std::span<const std::uint8_t> data, const Endpoint& remote,
                const std::shared_ptr<AutoResetEvent>& done) {
    mPostedSends.push_back(std::make_shared<PostedSend>(
        PostedSend{done, std::vector<std::uint8_t>(data.begin(), data.end()), remote}));
    if (!mWriteArmed) {
      ArmWrite();
    }
  }

  void ArmWrite() {
    mWriteArmed = true;
    Arm(asio::posix::descriptor_base::wait_write, POLLOUT,
        [self = shared_from_this(), round = ++mWriteRound](const std::error_code& code) {
          self->OnWritable(round, code);
        });
  }

  void OnWritable(std::uint64_t round, const std::error_code& code) {
    const Entry entry(*this, std::nothrow);
    if (!entry) {
      return;
    }
    std::lock_guard lock(mMutex);
    if (round != mWriteRound || !mWriteArmed) {
      return;
    }
    mWriteArmed = false;
    while (!code && !mPostedSends.empty()) {
      const std::shared_ptr<PostedSend>& op = mPostedSends.front();
      const bool toPeer = IsPeer(op->remote);
      int error = SendNow(op->data, op->remote, toPeer, MSG_DONTWAIT);
      if (IsPeerError(error)) {
        mPeerError = error;
        error = SendNow(op->data, op->remote, toPeer, MSG_DONTWAIT);
      }
      if (Retry(error)) {
        ArmWrite();
        return;
      }
      op->done->Set();
      mPostedSends.pop_front();
    }
    ReleaseIfIdle();
  }

  IoContextPool& mPool;
  const int mFd;
  std::mutex mMutex;
  std::condition_variable mIdle;
  // Calls using the descriptor, with kClosed once Close began.
  std::atomic<std::uint32_t> mUsers{0};
  std::atomic<int> mPeerError{0};
  std::atomic<std::int64_t> mReceiveTimeout{-1};
  std::atomic<std::int64_t> mSendTimeout{-1};
  std::atomic<bool> mNonBlocking{false};
  // Set by Connect before the sends that compare with it.
  std::atomic<bool> mConnected{false};
  Endpoint mPeer;
  bool mFdClosed = false;
  bool mReceiving = false;
  int mTurnWaiters = 0;
  asio::posix::stream_descriptor mReactor;
  std::shared_ptr<PostedReceive> mPosted;
  bool mReadArmed = false;
  std::uint64_t mReadRound = 0;
  std::deque<std::shared_ptr<PostedSend>> mPostedSends;
  bool mWriteArmed = false;
  std::uint64_t mWriteRound = 0;
};

UdpSocket::UdpSocket() : mState(std::make_shared<State>()) {}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::SetReceiveBufferSize(std::int32_t bytes) { mState->SetOption(SO_RCVBUF, bytes); }

void UdpSocket::SetReceiveBufferSizeForced(std::int32_t bytes) { mState->SetReceiveForced(bytes); }

void UdpSocket::SetSendBufferSize(std::int32_t bytes) { mState->SetOption(SO_SNDBUF, bytes); }

void UdpSocket::SetDontFragment(bool value) { mState->SetDontFragment(value); }

void UdpSocket::Connect(const Endpoint& remote) { mState->Connect(remote); }

Endpoint UdpSocket::LocalEndpoint() const { return mState->LocalEndpoint(); }

OperationResult UdpSocket::SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                                  const std::shared_ptr<AutoResetEvent>& done,
                                  std::chrono::milliseconds timeout) {
  return mState->Send(data, remote, done, timeout);
}

// Holds the state: a dispatch on the calling thread may destroy this socket.
OperationResult UdpSocket::ReceiveFrom(std::int32_t bufferSize,
                                       const std::shared_ptr<AutoResetEvent>& done,
                                       std::chrono::milliseconds timeout, Dispatch dispatch) {
  const std::shared_ptr<State> state = mState;
  return state->Receive(bufferSize, done, timeout, std::move(dispatch));
}

void UdpSocket::Close() { mState->Close(); }

}  // namespace pellix::platform
