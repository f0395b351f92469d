#include "platform/UdpSocket.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/CoalescedRead.h"
#include "platform/CycleClock.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;

// A flag in the count of calls inside the socket: Close began.
constexpr std::uint32_t kClosed = 1u << 31;
constexpr std::uint32_t kCount = kClosed - 1;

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

// Made as a plain system call: the thread sanitizer takes a connect that
// succeeds for a new descriptor, and so every call under way on the socket
// for a race, though the kernel orders them.
int ConnectDescriptor(int fd, const void* address, std::size_t length) {
  return ::syscall(SYS_connect, fd, address, static_cast<socklen_t>(length)) == 0 ? 0 : errno;
}

void CheckSize(std::int32_t bytes) {
  if (bytes < 0) {
    throw std::invalid_argument("Specified argument was out of the range of valid values.");
  }
}

// Errors that an ICMP message left on the socket. The kernel hands them to
// whichever call comes first; they belong to the sends that caused them.
// Some of them can also be a send's own.
bool IsPeerError(int error) {
  switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EMSGSIZE:
    case EPROTO:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// Errors that only an ICMP message leaves, never a send's own.
bool IsIcmpOnly(int error) {
  return error == ECONNREFUSED || error == EPROTO || error == EHOSTDOWN || error == ENONET;
}

// Tries of one send past ICMP errors that other datagrams left, however many come.
constexpr int kPeerErrorRetries = 4;

// How the kernel refuses a segmentation-offload send that plain sends would
// carry: a datagram and its headers above the path's MTU (EMSGSIZE; EINVAL on
// older kernels), a device or path that cannot segment or checksum it (EIO),
// a kernel without it.
bool IsOffloadRefusal(int error) {
  return error == EINVAL || error == EIO || error == EMSGSIZE || error == ENOPROTOOPT ||
         error == EOPNOTSUPP;
}

int LastError() { return errno == EWOULDBLOCK ? EAGAIN : errno; }

// The monotonic clock, cheaply: every receive reads it for its deadline.
std::chrono::steady_clock::time_point Now() {
  return std::chrono::steady_clock::time_point(CycleClock::Now());
}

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

// What one send hands over: a datagram, or a series of datagrams of
// `segment` bytes each for one segmentation-offload send.
struct UdpSocket::Outgoing {
  std::span<const std::uint8_t> data;
  std::size_t segment;
  const Endpoint& remote;
  bool toPeer;
};

// How a send ended: errno of the kernel's answer, 0 when it went.
// How a send ended: errno of the kernel's answer to this datagram (0 when it
// went), and an ICMP error of an earlier one that it picked up on the way.
struct UdpSocket::Attempt {
  bool completed;
  int error;
  int kept;

  OperationResult Result() const {
    return OperationResult{completed, SocketErrorFromErrno(error != 0 ? error : kept)};
  }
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
  return (mUsers.fetch_add(1) & kClosed) == 0;
}

[[gnu::always_inline]] inline void UdpSocket::Leave() {
  std::uint32_t users = mUsers.load(std::memory_order_relaxed);
  while ((users & kClosed) == 0) {
    if (mUsers.compare_exchange_weak(users, users - 1)) {
      return;
    }
  }
  LeaveWatched();
}

// Close waits for the count: it drops under its lock, after which this call
// touches the socket no more, so Close may let it go at once.
[[gnu::noinline]] void UdpSocket::LeaveWatched() {
  std::lock_guard lock(mMutex);
  mUsers.fetch_sub(1);
  mIdle.notify_all();
}

// No other call is inside: none can be using a connected send to the peer
// that a connect would change. A call that comes in later reads the peer
// word after this, so it never takes the old connection for the new peer.
bool UdpSocket::Alone() const { return (mUsers.load() & kCount) == 1; }

UdpSocket::OffloadOptions UdpSocket::KernelOffload() { return {UDP_SEGMENT, UDP_GRO}; }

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

// The segment size is given per send; setting it once here only asks
// whether the kernel knows the option.
void UdpSocket::UseOffload(OffloadOptions options) {
  const Entry entry(*this);
  const int none = 0;
  mSegmenting = ::setsockopt(mFd, SOL_UDP, options.segmentation, &none, sizeof none) == 0;
  const int on = 1;
  if (::setsockopt(mFd, SOL_UDP, options.coalescing, &on, sizeof on) == 0 && !mCoalesced) {
    mCoalesced = std::make_unique<CoalescedRead>();
  }
}

SocketError UdpSocket::Connect(const Endpoint& remote) {
  const Entry entry(*this);
  const std::uint64_t peer = PeerWord(remote);
  mPeer.store(peer);
  if (!Alone()) {
    return SocketError::IOPending;
  }
  return SocketErrorFromErrno(ConnectAlone(peer, remote.data(), remote.size()));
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
  if (peer == kPeerSet || !Alone() || mPeer.load() != peer) {
    return false;
  }
  const sockaddr_in address = PeerAddress(peer);
  return ConnectAlone(peer, &address, sizeof address) == 0;
}

// The caller is the only call inside. The peer is marked connected only if
// no other connect changed it meanwhile; errno of the connect, 0 when it worked.
int UdpSocket::ConnectAlone(std::uint64_t peer, const void* address, std::size_t length) {
  const int error = ConnectDescriptor(mFd, address, length);
  if (error == 0) {
    std::uint64_t expected = peer;
    mPeer.compare_exchange_strong(expected, peer | kConnected);
  }
  return error;
}

OperationResult UdpSocket::SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                                  std::chrono::milliseconds timeout) {
  const Entry entry(*this);
  return Send(Outgoing{data, 0, remote, ToPeer(remote)}, timeout).Result();
}

std::size_t UdpSocket::SeriesLimit(std::size_t size) const {
  if (size == 0 || !mSegmenting.load(std::memory_order_relaxed)) {
    return 1;
  }
  return std::clamp<std::size_t>(MAX_SERIES_BYTES / size, 1, MAX_SERIES_DATAGRAMS);
}

void UdpSocket::SendSeries(std::span<const std::uint8_t> data, std::size_t size,
                           const Endpoint& remote, std::chrono::milliseconds timeout,
                           const SendFailed& failed) {
  const Entry entry(*this);
  const bool toPeer = ToPeer(remote);
  const std::size_t count = size == 0 ? 1 : std::max<std::size_t>(data.size() / size, 1);
  const auto report = [&failed](const Attempt& attempt) {
    if (attempt.completed && (attempt.error != 0 || attempt.kept != 0)) {
      failed(attempt.Result().error);
    }
  };
  if (count > 1 && mSegmenting.load(std::memory_order_relaxed)) {
    const Attempt attempt = Send(Outgoing{data.first(count * size), size, remote, toPeer}, timeout);
    if (!Refused(attempt)) {
      report(attempt);
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto datagram = count == 1 ? data : data.subspan(i * size, size);
    report(Send(Outgoing{datagram, 0, remote, toPeer}, timeout));
  }
}

// A refused series was not sent: it and every later one go datagram by
// datagram. An ICMP error it picked up is left for the next send to report.
bool UdpSocket::Refused(const Attempt& attempt) {
  if (!attempt.completed || !IsOffloadRefusal(attempt.error) || Closed()) {
    return false;
  }
  mSegmenting = false;
  if (attempt.kept != 0) {
    mPeerError.store(attempt.kept);
  }
  return true;
}

[[gnu::always_inline]] inline UdpSocket::Attempt UdpSocket::Send(
    const Outgoing& out, std::chrono::milliseconds timeout) {
  // An error kept from a receive is reported here, but this datagram still goes.
  const int kept = mPeerError.load(std::memory_order_relaxed) != 0 ? mPeerError.exchange(0) : 0;
  const int error = SendOnce(out, MSG_DONTWAIT);
  if (error == 0 && kept == 0) [[likely]] {
    return Attempt{true, 0, 0};
  }
  return SendAfterFirstAttempt(out, timeout, error, kept);
}

// The first attempt never waited, so the deadline taken here is the call's
// own. The first wait is one blocking send, which goes as soon as the buffer
// has room for the datagram; later ones poll for the rest of the time.
[[gnu::noinline]] UdpSocket::Attempt UdpSocket::SendAfterFirstAttempt(
    const Outgoing& out, std::chrono::milliseconds timeout, int error, int kept) {
  Clock::time_point deadline{};
  bool waited = false;
  int retries = 0;
  for (;;) {
    if (Closed()) {
      return Attempt{false, 0, 0};  // whatever the kernel said, the socket is going
    }
    if (IsPeerError(error) && retries < kPeerErrorRetries) {
      ++retries;
      const int seen = error;
      error = SendOnce(out, MSG_DONTWAIT);
      // The kernel hands an ICMP error out once, instead of sending; the
      // datagram's own error comes again on every attempt.
      if (error != seen || IsIcmpOnly(seen)) {
        kept = seen;
        continue;
      }
    }
    if (error != EAGAIN && error != EINTR) {
      break;
    }
    if (!waited) {
      if (timeout.count() <= 0) {
        break;
      }
      deadline = Now() + timeout;
      SetSendTimeout(timeout);
      waited = true;
      error = SendOnce(out, 0);  // EAGAIN: the kernel waited all of it
    } else if (PollUntil(POLLOUT, deadline)) {
      error = SendOnce(out, MSG_DONTWAIT);
    } else {
      error = EAGAIN;
      break;
    }
  }
  if (error == EAGAIN || error == EINTR) {
    if (kept != 0) {
      mPeerError.store(kept);  // for the next send that goes
    }
    return Attempt{false, 0, 0};
  }
  return Attempt{true, error, kept};
}

// errno of the attempt, 0 when the datagram went, EAGAIN when it could not
// go in the time (none with MSG_DONTWAIT), EINTR when a signal ended the wait.
[[gnu::always_inline]] inline int UdpSocket::SendOnce(const Outgoing& out, int flags) {
  flags |= MSG_NOSIGNAL;
  const void* to = out.toPeer ? nullptr : out.remote.data();
  const auto toLength = static_cast<socklen_t>(out.toPeer ? 0 : out.remote.size());
  ssize_t sent = 0;
  if (out.segment == 0) [[likely]] {
    sent = out.toPeer ? ::send(mFd, out.data.data(), out.data.size(), flags)
                      : ::sendto(mFd, out.data.data(), out.data.size(), flags,
                                 static_cast<const sockaddr*>(to), toLength);
  } else {
    iovec buffer{const_cast<std::uint8_t*>(out.data.data()), out.data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr message{};
    message.msg_name = const_cast<void*>(to);
    message.msg_namelen = toLength;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* segment = CMSG_FIRSTHDR(&message);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(out.segment);
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    sent = ::sendmsg(mFd, &message, flags);
  }
  return sent >= 0 ? 0 : LastError();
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
  const Clock::time_point deadline = Now() + timeout;
  const Entry entry(*this);
  const bool atOnce = TryTurn();
  if (!atOnce && !WaitTurn(deadline)) {
    return OperationResult{false, SocketError::Success};
  }
  const std::uint64_t peer = mPeer.load(std::memory_order_acquire);
  if ((peer & (kPeerSet | kConnected)) == kPeerSet) {
    Reconnect(peer);
  }
  // What a coalesced read left goes before the kernel is asked again. After
  // a wait for the turn, the whole timeout is no longer left.
  std::span<const std::uint8_t> left;
  int error = ECANCELED;
  if (!Closed()) {
    error = mCoalesced && mCoalesced->Next(left)
                ? Deliver(received, left)
                : ReceiveWithin(received, deadline, atOnce ? timeout : 0ms);
  }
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
  const ssize_t length = mCoalesced
                             ? mCoalesced->Read(mFd, flags, from)
                             : ::recvfrom(mFd, received.bytes, received.size, flags | MSG_TRUNC,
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
  if (!FromPeer(from)) {
    return kEndedEarly;
  }
  const auto size = static_cast<std::size_t>(length);
  if (!mCoalesced) {
    received.length = size;
    return size > received.size ? EMSGSIZE : 0;
  }
  if (size > CoalescedRead::CAPACITY) {
    return EMSGSIZE;
  }
  // A run of a coalesced read is all of one sender.
  std::span<const std::uint8_t> first;
  mCoalesced->Keep(size);
  mCoalesced->Next(first);
  return Deliver(received, first);
}

// Whatever the connect did, only the peer's datagrams are taken in.
bool UdpSocket::FromPeer(const sockaddr_in& from) const {
  const std::uint64_t peer = mPeer.load(std::memory_order_acquire);
  return (peer & kPeerSet) == 0 ||
         (from.sin_family == AF_INET && PeerWord(from) == (peer & ~kConnected));
}

// One datagram of a coalesced read into the caller's buffer: the read's own
// is refilled by the next receive, maybe while this one is dispatched.
int UdpSocket::Deliver(Received& received, std::span<const std::uint8_t> datagram) {
  if (datagram.size() > received.size) {
    return EMSGSIZE;
  }
  std::memcpy(received.bytes, datagram.data(), datagram.size());
  received.length = datagram.size();
  return 0;
}

// Waits for readiness until the deadline; false once it has passed or the socket is closing.
bool UdpSocket::PollUntil(short events, Clock::time_point deadline) const {
  const Clock::duration left = deadline - Now();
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

// The turn is waited for within the caller's deadline; Close ends the wait.
bool UdpSocket::WaitTurn(Clock::time_point deadline) {
  std::unique_lock lock(mTurnMutex);
  mTurnWaiters.fetch_add(1);
  const bool taken = mTurnFree.wait_until(lock, deadline, [this] {
    return Closed() || !mTurn.exchange(true);
  }) && !Closed();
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
    std::lock_guard turn(mTurnMutex);
    mTurnFree.notify_all();  // and those waiting for the receive turn
  }
  mIdle.wait(lock, [this] { return mUsers.load() == kClosed; });
  if (!mFdClosed) {
    mFdClosed = true;
    ::close(mFd);
  }
}

}  // namespace pellix::platform
