#include "platform/UdpSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;

// Flags in the count of calls inside the socket: Close began; a connect has
// the socket to itself, and calls that come meanwhile wait.
constexpr std::uint32_t kClosed = 1u << 31;
constexpr std::uint32_t kConnecting = 1u << 30;
constexpr std::uint32_t kCount = kConnecting - 1;

// The peer word: address and port as the kernel holds them, and two flags.
constexpr std::uint64_t kPeerSet = 1ull << 63;
constexpr std::uint64_t kConnected = 1ull << 62;

// A receive whose wait ended before its time: it waits the rest.
constexpr int kEndedEarly = -1;

std::uint64_t PeerWord(const sockaddr_in& address) {
  return kPeerSet | static_cast<std::uint64_t>(address.sin_port) << 32 | address.sin_addr.s_addr;
}

// Any other family gives a peer that no IPv4 sender matches.
std::uint64_t PeerWord(const Endpoint& endpoint) {
  if (endpoint.protocol() != asio::ip::udp::v4()) {
    return kPeerSet;
  }
  return PeerWord(*reinterpret_cast<const sockaddr_in*>(endpoint.data()));
}

sockaddr_in PeerAddress(std::uint64_t peer) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = static_cast<in_port_t>(peer >> 32);
  address.sin_addr.s_addr = static_cast<in_addr_t>(peer);
  return address;
}

void CheckSize(std::int32_t bytes) {
  if (bytes < 0) {
    throw std::invalid_argument("Specified argument was out of the range of valid values.");
  }
}

// Errors that an ICMP message left on a connected socket. The kernel hands
// them to whichever call comes first; they belong to the sends that caused them.
bool IsPeerError(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == EHOSTDOWN;
}

int LastError() { return errno == EWOULDBLOCK ? EAGAIN : errno; }

// A thread's receive buffer, grown to the largest size asked for.
class ReceiveBuffer {
 public:
  std::uint8_t* Reserve(std::size_t size) {
    if (size > mCapacity) {
      mBytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      mCapacity = size;
    }
    return mBytes.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> mBytes;
  std::size_t mCapacity = 0;
};

thread_local ReceiveBuffer tBuffer;
// Dispatches running on this thread: a receive made inside one takes a buffer
// of its own, as the thread's still holds the outer datagram.
thread_local int tDispatching = 0;

void RunDispatch(const UdpSocket::Dispatch& dispatch, std::span<const std::uint8_t> datagram) {
  ++tDispatching;
  try {
    dispatch(datagram);
  } catch (...) {
    // The owners catch their own failures; nothing may unwind the receiving thread.
  }
  --tDispatching;
}

}  // namespace

struct UdpSocket::Received {
  std::uint8_t* bytes;
  std::size_t size;
  std::size_t length = 0;
  bool dispatch = false;
};

// One call inside the socket; Close waits until none is left.
class UdpSocket::Entry {
 public:
  Entry(UdpSocket& socket, std::nothrow_t) : mSocket(socket), mEntered(socket.Enter()) {}
  // Throwing from a delegating constructor runs the destructor, which leaves.
  explicit Entry(UdpSocket& socket) : Entry(socket, std::nothrow) {
    if (!mEntered) {
      throw std::runtime_error("Cannot access a disposed object.");
    }
  }
  ~Entry() { mSocket.Leave(); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  explicit operator bool() const { return mEntered; }

 private:
  UdpSocket& mSocket;
  bool mEntered;
};

// Counts the call in, also once Close began (the caller's Leave counts it
// out); false then. Inline, as every send and receive passes here: each call
// level that returns after the kernel's deep send path costs a mispredicted return.
[[gnu::always_inline]] inline bool UdpSocket::Enter() {
  const std::uint32_t users = mUsers.fetch_add(1);
  if ((users & (kConnecting | kClosed)) == kConnecting) [[unlikely]] {
    return EnterAfterConnect();
  }
  return (users & kClosed) == 0;
}

[[gnu::noinline]] bool UdpSocket::EnterAfterConnect() {
  std::uint32_t users = kConnecting;
  while ((users & (kConnecting | kClosed)) == kConnecting) {
    Leave();
    {
      std::unique_lock lock(mMutex);
      mIdle.wait(lock, [this] { return (mUsers.load() & kConnecting) == 0 || Closed(); });
    }
    users = mUsers.fetch_add(1);
  }
  return (users & kClosed) == 0;
}

[[gnu::always_inline]] inline void UdpSocket::Leave() {
  std::uint32_t users = mUsers.load(std::memory_order_relaxed);
  while ((users & (kClosed | kConnecting)) == 0) {
    if (mUsers.compare_exchange_weak(users, users - 1)) {
      return;
    }
  }
  LeaveWatched();
}

// Close or a connect waits for the count: it drops under their lock, after
// which this call touches the socket no more, so Close may let it go at once.
[[gnu::noinline]] void UdpSocket::LeaveWatched() {
  std::lock_guard lock(mMutex);
  mUsers.fetch_sub(1);
  mIdle.notify_all();
}

// A connect has the socket to itself, so that no call uses the descriptor
// while it changes. The caller is inside; the calls inside besides it end
// their waits first, which takes at most their timeouts.
void UdpSocket::WaitAlone() {
  std::unique_lock lock(mMutex);
  mUsers.fetch_or(kConnecting);
  mIdle.wait(lock, [this] { return (mUsers.load() & kCount) == 1; });
}

// Only when no other call is inside now.
bool UdpSocket::TryAlone() {
  std::uint32_t alone = 1;
  return mUsers.compare_exchange_strong(alone, 1 | kConnecting);
}

void UdpSocket::EndAlone() {
  std::lock_guard lock(mMutex);
  mUsers.fetch_and(~kConnecting);
  mIdle.notify_all();
}

UdpSocket::UdpSocket() : mFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (mFd < 0) {
    throw std::system_error(errno, std::system_category());
  }
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::SetOption(int level, int name, const void* value, std::size_t size) {
  const Entry entry(*this);
  if (::setsockopt(mFd, level, name, value, static_cast<socklen_t>(size)) != 0) {
    throw std::system_error(errno, std::system_category());
  }
}

void UdpSocket::SetReceiveBufferSize(std::int32_t bytes) {
  CheckSize(bytes);
  SetOption(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void UdpSocket::SetReceiveBufferSizeForced(std::int32_t bytes) {
  CheckSize(bytes);
  const Entry entry(*this);
  if (::setsockopt(mFd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
      ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    throw std::system_error(errno, std::system_category());
  }
}

void UdpSocket::SetSendBufferSize(std::int32_t bytes) {
  CheckSize(bytes);
  SetOption(SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void UdpSocket::SetDontFragment(bool value) {
  const int mode = value ? IP_PMTUDISC_DO : IP_PMTUDISC_WANT;
  SetOption(IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
}

SocketError UdpSocket::Connect(const Endpoint& remote) {
  const std::lock_guard one(mConnectMutex);
  const Entry entry(*this);
  WaitAlone();
  const std::uint64_t peer = PeerWord(remote);
  mPeer.store(peer);
  const bool connected = ::connect(mFd, remote.data(), static_cast<socklen_t>(remote.size())) == 0;
  const int error = connected ? 0 : errno;
  if (connected) {
    mPeer.store(peer | kConnected);
  }
  EndAlone();
  return SocketErrorFromErrno(error);
}

Endpoint UdpSocket::LocalEndpoint() const {
  Endpoint local;
  const Entry entry(const_cast<UdpSocket&>(*this), std::nothrow);
  if (!entry) {
    return local;
  }
  socklen_t length = static_cast<socklen_t>(local.capacity());
  if (::getsockname(mFd, local.data(), &length) == 0) {
    local.resize(length);
  }
  return local;
}

OperationResult UdpSocket::SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                                  std::chrono::milliseconds timeout) {
  const Entry entry(*this);
  const bool toPeer = ToPeer(remote);
  // A refusal kept from a receive is reported here, but this datagram still goes.
  int kept = mPeerError.load(std::memory_order_relaxed) != 0 ? mPeerError.exchange(0) : 0;
  int error = SendOnce(data, remote, toPeer, MSG_DONTWAIT);
  if (error == 0 && kept == 0) {
    return OperationResult{true, SocketError::Success};
  }
  if (IsPeerError(error)) {
    // The kernel gave this call a refusal left by an earlier datagram instead of sending.
    kept = error;
    error = SendOnce(data, remote, toPeer, MSG_DONTWAIT);
  }
  if (error == EAGAIN || error == EINTR) {
    error = SendWithin(data, remote, toPeer, timeout);
  }
  if (error == EAGAIN) {
    if (kept != 0) {
      mPeerError.store(kept);  // for the next send that goes
    }
    return OperationResult{false, SocketError::Success};
  }
  return OperationResult{true, SocketErrorFromErrno(error != 0 ? error : kept)};
}

// Whether a datagram to remote goes by a plain send on the connected socket.
[[gnu::always_inline]] inline bool UdpSocket::ToPeer(const Endpoint& remote) {
  const std::uint64_t peer = mPeer.load(std::memory_order_acquire);
  if ((peer & kPeerSet) == 0 || PeerWord(remote) != (peer & ~kConnected)) {
    return false;
  }
  return (peer & kConnected) != 0 || Reconnect(peer);
}

// Once the network is there, the connect that failed at first succeeds, and
// the kernel then filters the peer's datagrams too. Tried only while no other
// call is inside, so it never waits.
[[gnu::noinline]] bool UdpSocket::Reconnect(std::uint64_t peer) {
  if (!TryAlone()) {
    return false;
  }
  const sockaddr_in address = PeerAddress(peer);
  const bool connected =
      mPeer.load() == peer &&
      ::connect(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (connected) {
    mPeer.store(peer | kConnected);
  }
  EndAlone();
  return connected;
}

// errno of the attempt, 0 when the datagram went, EAGAIN when it could not
// go in the time (none with MSG_DONTWAIT), EINTR when a signal ended the wait.
[[gnu::always_inline]] inline int UdpSocket::SendOnce(std::span<const std::uint8_t> data,
                                                      const Endpoint& remote, bool toPeer,
                                                      int flags) {
  flags |= MSG_NOSIGNAL;
  const ssize_t sent = toPeer ? ::send(mFd, data.data(), data.size(), flags)
                              : ::sendto(mFd, data.data(), data.size(), flags, remote.data(),
                                         static_cast<socklen_t>(remote.size()));
  return sent >= 0 ? 0 : LastError();
}

// The attempt before never waited, so the deadline taken here is the call's
// own. The wait is one blocking send, which goes as soon as the buffer has
// room for the datagram; after a signal the rest of the time is polled for.
[[gnu::noinline]] int UdpSocket::SendWithin(std::span<const std::uint8_t> data,
                                            const Endpoint& remote, bool toPeer,
                                            std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) {
    return EAGAIN;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  SetSendTimeout(timeout);
  int error = SendOnce(data, remote, toPeer, 0);  // EAGAIN: the kernel waited all of it
  while (error == EINTR) {
    if (!PollUntil(POLLOUT, deadline)) {
      return EAGAIN;
    }
    error = SendOnce(data, remote, toPeer, MSG_DONTWAIT);
    error = error == EAGAIN ? EINTR : error;
  }
  return Closed() ? EAGAIN : error;
}

OperationResult UdpSocket::ReceiveFrom(std::int32_t bufferSize, std::chrono::milliseconds timeout,
                                       const Dispatch& dispatch) {
  CheckSize(bufferSize);
  const auto size = static_cast<std::size_t>(bufferSize);
  ReceiveBuffer own;
  Received received{(tDispatching > 0 ? own : tBuffer).Reserve(size), size};
  const OperationResult result = Receive(timeout, received);
  // The dispatch may destroy this socket: nothing of it is touched from here on.
  if (received.dispatch) {
    RunDispatch(dispatch, std::span<const std::uint8_t>(received.bytes, received.length));
  }
  return result;
}

OperationResult UdpSocket::Receive(std::chrono::milliseconds timeout, Received& received) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const Entry entry(*this);
  const bool atOnce = TryTurn();
  if (!atOnce && !WaitTurn(deadline)) {
    return OperationResult{false, SocketError::Success};
  }
  const std::uint64_t peer = mPeer.load(std::memory_order_acquire);
  if ((peer & (kPeerSet | kConnected)) == kPeerSet) {
    Reconnect(peer);
  }
  // After a wait for the turn, the whole timeout is no longer left.
  const int error =
      Closed() ? ECANCELED : ReceiveWithin(received, deadline, atOnce ? timeout : 0ms);
  ReleaseTurn();
  if (error == EAGAIN || error == ECANCELED) {
    return OperationResult{false, SocketError::Success};
  }
  received.dispatch = error == 0 && !Closed();
  return OperationResult{true, SocketErrorFromErrno(error)};
}

// 0 when received holds one datagram of the peer, EAGAIN when none came in
// time, else the error the receive completed with. The first attempt blocks
// for timeLeft, the time from now to the deadline, when that is known.
int UdpSocket::ReceiveWithin(Received& received, Clock::time_point deadline,
                             std::chrono::milliseconds timeLeft) {
  int error = EAGAIN;
  if (timeLeft.count() > 0) {
    SetReceiveTimeout(timeLeft);
    error = ReceiveOnce(received, 0);  // EAGAIN: the kernel waited all of it
  } else {
    error = ReceiveOnce(received, MSG_DONTWAIT);
    error = error == EAGAIN ? kEndedEarly : error;
  }
  while (error == kEndedEarly) {
    if (!PollUntil(POLLIN, deadline)) {
      return Closed() ? ECANCELED : EAGAIN;
    }
    error = ReceiveOnce(received, MSG_DONTWAIT);
    error = error == EAGAIN ? kEndedEarly : error;
  }
  return error;
}

// errno of the attempt, 0 when received holds a datagram of the peer,
// kEndedEarly when the attempt ended without one before its time.
[[gnu::always_inline]] inline int UdpSocket::ReceiveOnce(Received& received, int flags) {
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the kernel tell the datagram's real length, so none is cut short.
  const ssize_t length = ::recvfrom(mFd, received.bytes, received.size, flags | MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (length < 0) {
    const int error = LastError();
    if (IsPeerError(error)) {
      mPeerError.store(error);
      return kEndedEarly;
    }
    return error == EINTR ? kEndedEarly : error;
  }
  if (length == 0 && Closed()) {
    return ECANCELED;  // woken by Close
  }
  // Whatever the connect did, only the peer's datagrams are taken in.
  const std::uint64_t peer = mPeer.load(std::memory_order_acquire);
  if ((peer & kPeerSet) != 0 &&
      (from.sin_family != AF_INET || PeerWord(from) != (peer & ~kConnected))) {
    return kEndedEarly;
  }
  if (static_cast<std::size_t>(length) > received.size) {
    return EMSGSIZE;
  }
  received.length = static_cast<std::size_t>(length);
  return 0;
}

// Waits for readiness until the deadline; false once it has passed or the socket is closing.
bool UdpSocket::PollUntil(short events, Clock::time_point deadline) const {
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero() || Closed()) {
    return false;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
  pollfd ready{mFd, events, 0};
  // A signal ends the poll early; the caller looks again.
  return ::ppoll(&ready, 1, &limit, nullptr) != 0;
}

// One receive at a time, so that no caller's timeout is another's.
[[gnu::always_inline]] inline bool UdpSocket::TryTurn() {
  return !mTurn.exchange(true, std::memory_order_acquire);
}

// The turn is waited for within the caller's deadline.
bool UdpSocket::WaitTurn(Clock::time_point deadline) {
  std::unique_lock lock(mTurnMutex);
  mTurnWaiters.fetch_add(1);
  const bool taken = mTurnFree.wait_until(lock, deadline, [this] { return !mTurn.exchange(true); });
  mTurnWaiters.fetch_sub(1);
  return taken;
}

[[gnu::always_inline]] inline void UdpSocket::ReleaseTurn() {
  mTurn.store(false);
  if (mTurnWaiters.load() > 0) {
    std::lock_guard lock(mTurnMutex);
    mTurnFree.notify_one();
  }
}

// Set only when it changes: callers keep using the same timeout.
void UdpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  const std::int64_t us = std::chrono::microseconds(timeout).count();
  if (us == mReceiveTimeout) {
    return;
  }
  mReceiveTimeout = us;
  const timeval limit{static_cast<time_t>(us / 1'000'000),
                      static_cast<suseconds_t>(us % 1'000'000)};
  ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The senders of a socket use one timeout, so the option is set once; a
// sender sees its value only once it is in force.
void UdpSocket::SetSendTimeout(std::chrono::milliseconds timeout) {
  const std::int64_t us = std::chrono::microseconds(timeout).count();
  if (mSendTimeout.load(std::memory_order_acquire) == us) {
    return;
  }
  std::lock_guard lock(mMutex);
  if (mSendTimeout.load() != us) {
    const timeval limit{static_cast<time_t>(us / 1'000'000),
                        static_cast<suseconds_t>(us % 1'000'000)};
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    mSendTimeout.store(us, std::memory_order_release);
  }
}

[[gnu::always_inline]] inline bool UdpSocket::Closed() const {
  return (mUsers.load() & kClosed) != 0;
}

void UdpSocket::Close() {
  std::unique_lock lock(mMutex);
  if ((mUsers.fetch_or(kClosed) & kClosed) == 0) {
    ::shutdown(mFd, SHUT_RDWR);  // ends the waits blocked in the kernel
  }
  mIdle.wait(lock, [this] { return mUsers.load() == kClosed; });
  if (!mFdClosed) {
    mFdClosed = true;
    ::close(mFd);
  }
}

}  // namespace pellix::platform
