#include "platform/UdpSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/udp.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/IoContextPool.h"

namespace pellix::platform {
namespace {

struct Operation {
  std::shared_ptr<AutoResetEvent> done;
  std::atomic<bool> completed{false};
  std::atomic<SocketError> error{SocketError::Success};
};

struct SendOperation : Operation {
  std::vector<std::uint8_t> data;
  Endpoint remote;
};

struct ReceiveOperation : Operation {
  std::vector<std::uint8_t> buffer;
  std::size_t received = 0;
  UdpSocket::Dispatch dispatch;
};

// The buffer of receives that complete at once on the calling thread.
thread_local std::vector<std::uint8_t> tBuffer;
// The socket this thread is waiting on or dispatching for, if any.
thread_local const void* tWaiting = nullptr;
thread_local const void* tDispatching = nullptr;

OperationResult Outcome(const Operation& op) {
  return OperationResult{op.completed.load(), op.error.load()};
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

}  // namespace

// A receive that does not complete at once is waited for by polling on the
// calling thread, so a datagram costs no thread hand-off. Only while no caller
// waits is it left to an I/O thread, which completes it when a datagram comes.
class UdpSocket::State : public std::enable_shared_from_this<UdpSocket::State> {
 public:
  State()
      : mSocket(IoContextPool::Instance().Context(), asio::ip::udp::v4()),
        mWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (mWake < 0) {
      throw std::system_error(errno, std::system_category());
    }
    mSocket.non_blocking(true);
    IoContextPool::Instance().SocketOpened();
  }

  ~State() {
    std::error_code ignored;
    mSocket.close(ignored);
    ::close(mWake);
    IoContextPool::Instance().SocketClosed();
  }

  void SetOption(int level, int name, std::int32_t value) {
    CheckSize(value);
    std::lock_guard lock(mMutex);
    ThrowIfClosed();
    if (::setsockopt(mSocket.native_handle(), level, name, &value, sizeof value) != 0) {
      throw std::system_error(errno, std::system_category());
    }
  }

  void SetReceiveForced(std::int32_t value) {
    CheckSize(value);
    std::lock_guard lock(mMutex);
    ThrowIfClosed();
    const int fd = mSocket.native_handle();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
      throw std::system_error(errno, std::system_category());
    }
  }

  void Connect(const Endpoint& remote) {
    std::lock_guard lock(mMutex);
    ThrowIfClosed();
    std::error_code ignored;
    mSocket.connect(remote, ignored);
    mConnected = !ignored;
    mPeer = remote;
  }

  Endpoint LocalEndpoint() {
    std::lock_guard lock(mMutex);
    std::error_code ignored;
    return mSocket.local_endpoint(ignored);
  }

  OperationResult Send(std::span<const std::uint8_t> data, const Endpoint& remote,
                       const std::shared_ptr<AutoResetEvent>& done,
                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mMutex);
    ThrowIfClosed();
    const int error = SendNow(data, remote);
    if (error != EAGAIN) {
      return OperationResult{true, SocketErrorFromErrno(error)};
    }
    auto op = std::make_shared<SendOperation>();
    op->done = done;
    op->data.assign(data.begin(), data.end());
    op->remote = remote;
    done->Reset();
    WaitWritable(op);
    lock.unlock();
    done->Wait(timeout);
    return Outcome(*op);
  }

  OperationResult Receive(std::int32_t bufferSize, const std::shared_ptr<AutoResetEvent>& done,
                          std::chrono::milliseconds timeout, Dispatch dispatch) {
    CheckSize(bufferSize);
    std::unique_lock lock(mMutex);
    ThrowIfClosed();
    std::shared_ptr<ReceiveOperation> op = mPendingReceive;
    if (op == nullptr) {
      tBuffer.resize(static_cast<std::size_t>(bufferSize));
      std::size_t received = 0;
      const int error = ReceiveNow(tBuffer, received);
      if (error != EAGAIN) {
        lock.unlock();
        if (error == 0) {
          RunDispatch(dispatch, std::span<const std::uint8_t>(tBuffer.data(), received));
        }
        return OperationResult{true, SocketErrorFromErrno(error)};
      }
      op = std::make_shared<ReceiveOperation>();
      op->done = done;
      op->buffer.resize(static_cast<std::size_t>(bufferSize));
      op->dispatch = std::move(dispatch);
      mPendingReceive = op;
    }
    ++mWaiters;
    const void* outer = tWaiting;
    tWaiting = this;
    lock.unlock();
    Await(op, std::chrono::steady_clock::now() + timeout);
    lock.lock();
    tWaiting = outer;
    --mWaiters;
    mIdle.notify_all();
    if (mPendingReceive != nullptr && mWaiters == 0 && !mArmed && !mClosed) {
      WaitReadable();
    }
    return Outcome(*op);
  }

  void Close() {
    std::unique_lock lock(mMutex);
    if (!mClosed) {
      mClosed = true;
      Wake();
    }
    // Waiters poll the descriptor: it may only go once none is left.
    const int ownWait = tWaiting == this ? 1 : 0;
    const int ownDispatch = tDispatching == this ? 1 : 0;
    mIdle.wait(lock, [&] { return mWaiters == ownWait && mDispatching == ownDispatch; });
    std::error_code ignored;
    mSocket.close(ignored);
  }

 private:
  void ThrowIfClosed() const {
    if (mClosed) {
      throw std::runtime_error("Cannot access a disposed object.");
    }
  }

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mWake, &one, sizeof one);
  }

  // Polls until the receive is completed, by this thread or an I/O thread, or
  // the deadline passes.
  void Await(const std::shared_ptr<ReceiveOperation>& op,
             std::chrono::steady_clock::time_point deadline) {
    const int fd = mSocket.native_handle();
    while (!op->completed) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return;
      }
      pollfd ready[2] = {{fd, POLLIN, 0}, {mWake, POLLIN, 0}};
      if (::poll(ready, 2, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      if ((ready[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(mWake, &count, sizeof count);
      }
      std::unique_lock lock(mMutex);
      if (mClosed) {
        Wake();  // for any other waiter
        return;
      }
      if (ready[0].revents != 0 && mPendingReceive == op) {
        TryComplete(op, lock);
      }
    }
  }

  // Takes the datagram for the pending receive, if one is there; called with
  // the lock, which it keeps only when there was none (false).
  bool TryComplete(const std::shared_ptr<ReceiveOperation>& op,
                   std::unique_lock<std::mutex>& lock) {
    const int error = ReceiveNow(op->buffer, op->received);
    if (error == EAGAIN) {
      return false;
    }
    mPendingReceive.reset();
    lock.unlock();
    if (error == 0) {
      RunDispatch(op->dispatch, std::span<const std::uint8_t>(op->buffer.data(), op->received));
    }
    Finish(*op, error);
    return true;
  }

  // errno of the attempt, 0 on success; called with the mutex held.
  int SendNow(std::span<const std::uint8_t> data, const Endpoint& remote) {
    if (mPeerError != 0) {
      return std::exchange(mPeerError, 0);
    }
    const int fd = mSocket.native_handle();
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    const ssize_t sent = mConnected && remote == mPeer
                             ? ::send(fd, data.data(), data.size(), flags)
                             : ::sendto(fd, data.data(), data.size(), flags, remote.data(),
                                        static_cast<socklen_t>(remote.size()));
    if (sent >= 0) {
      return 0;
    }
    return errno == EWOULDBLOCK ? EAGAIN : errno;
  }

  // errno of the attempt, 0 when buffer holds one datagram; called with the mutex held.
  int ReceiveNow(std::vector<std::uint8_t>& buffer, std::size_t& received) {
    // MSG_TRUNC makes the kernel tell the datagram's real length, so none is cut short.
    const ssize_t length =
        ::recv(mSocket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
      if (IsPeerError(error)) {
        mPeerError = error;
        return EAGAIN;
      }
      return error;
    }
    if (static_cast<std::size_t>(length) > buffer.size()) {
      return EMSGSIZE;
    }
    received = static_cast<std::size_t>(length);
    return 0;
  }

  void RunDispatch(const Dispatch& dispatch, std::span<const std::uint8_t> datagram) {
    {
      std::lock_guard lock(mMutex);
      if (mClosed) {
        return;
      }
      ++mDispatching;
    }
    const void* outer = tDispatching;
    tDispatching = this;
    try {
      dispatch(datagram);
    } catch (...) {
      // The owners catch their own failures; nothing may unwind an I/O thread.
    }
    tDispatching = outer;
    std::lock_guard lock(mMutex);
    --mDispatching;
    mIdle.notify_all();
  }

  void WaitWritable(const std::shared_ptr<SendOperation>& op) {
    mSocket.async_wait(asio::socket_base::wait_write,
                       [self = shared_from_this(), op](const std::error_code& code) {
                         self->OnWritable(op, code);
                       });
  }

  void OnWritable(const std::shared_ptr<SendOperation>& op, const std::error_code& code) {
    std::unique_lock lock(mMutex);
    const int error = code || mClosed ? ECANCELED : SendNow(op->data, op->remote);
    if (error == EAGAIN) {
      WaitWritable(op);
      return;
    }
    lock.unlock();
    Finish(*op, error);
  }

  // Called with the lock.
  void WaitReadable() {
    mArmed = true;
    mSocket.async_wait(
        asio::socket_base::wait_read,
        [self = shared_from_this()](const std::error_code& code) { self->OnReadable(code); });
  }

  // Completes whichever receive is pending now: the one this wait was armed for
  // may have been taken by a waiting caller meanwhile.
  void OnReadable(const std::error_code& code) {
    std::unique_lock lock(mMutex);
    mArmed = false;
    const std::shared_ptr<ReceiveOperation> op = mPendingReceive;
    if (op == nullptr || (mWaiters > 0 && !mClosed)) {
      return;  // nothing to do, or the waiting caller polls for it
    }
    if (code || mClosed) {
      mPendingReceive.reset();
      lock.unlock();
      Finish(*op, ECANCELED);
      return;
    }
    if (!TryComplete(op, lock)) {
      WaitReadable();
    }
  }

  void Finish(Operation& op, int error) {
    op.error = SocketErrorFromErrno(error);
    op.completed = true;
    op.done->Set();
    Wake();
  }

  std::mutex mMutex;
  std::condition_variable mIdle;
  asio::ip::udp::socket mSocket;
  int mWake;
  bool mClosed = false;
  bool mConnected = false;
  bool mArmed = false;
  int mPeerError = 0;
  Endpoint mPeer;
  std::shared_ptr<ReceiveOperation> mPendingReceive;
  int mWaiters = 0;
  int mDispatching = 0;
};

UdpSocket::UdpSocket() : mState(std::make_shared<State>()) {}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::SetReceiveBufferSize(std::int32_t bytes) {
  mState->SetOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

void UdpSocket::SetReceiveBufferSizeForced(std::int32_t bytes) { mState->SetReceiveForced(bytes); }

void UdpSocket::SetSendBufferSize(std::int32_t bytes) {
  mState->SetOption(SOL_SOCKET, SO_SNDBUF, bytes);
}

void UdpSocket::Connect(const Endpoint& remote) { mState->Connect(remote); }

Endpoint UdpSocket::LocalEndpoint() const { return mState->LocalEndpoint(); }

// Both calls hold the state: a dispatch on the calling thread may destroy this socket.
OperationResult UdpSocket::SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                                  const std::shared_ptr<AutoResetEvent>& done,
                                  std::chrono::milliseconds timeout) {
  const std::shared_ptr<State> state = mState;
  return state->Send(data, remote, done, timeout);
}

OperationResult UdpSocket::ReceiveFrom(std::int32_t bufferSize,
                                       const std::shared_ptr<AutoResetEvent>& done,
                                       std::chrono::milliseconds timeout, Dispatch dispatch) {
  const std::shared_ptr<State> state = mState;
  return state->Receive(bufferSize, done, timeout, std::move(dispatch));
}

void UdpSocket::Close() { mState->Close(); }

}  // namespace pellix::platform
