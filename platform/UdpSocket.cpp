#include "platform/UdpSocket.h"

#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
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

// The buffer of receives that complete on the calling thread.
thread_local std::vector<std::uint8_t> tBuffer;
// The socket whose datagram this thread is dispatching, if any.
thread_local const void* tDispatching = nullptr;

OperationResult Outcome(const Operation& op) {
  return OperationResult{op.completed.load(), op.error.load()};
}

void CheckSize(std::int32_t bytes) {
  if (bytes < 0) {
    throw std::invalid_argument("Specified argument was out of the range of valid values.");
  }
}

}  // namespace

class UdpSocket::State : public std::enable_shared_from_this<UdpSocket::State> {
 public:
  State() : mSocket(IoContextPool::Instance().Context(), asio::ip::udp::v4()) {
    mSocket.non_blocking(true);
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
    if (auto pending = mPendingReceive) {
      lock.unlock();
      pending->done->Wait(timeout);
      return Outcome(*pending);
    }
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
    auto op = std::make_shared<ReceiveOperation>();
    op->done = done;
    op->buffer.resize(static_cast<std::size_t>(bufferSize));
    op->dispatch = std::move(dispatch);
    mPendingReceive = op;
    done->Reset();
    WaitReadable(op);
    lock.unlock();
    done->Wait(timeout);
    return Outcome(*op);
  }

  void Close() {
    std::unique_lock lock(mMutex);
    if (!mClosed) {
      mClosed = true;
      std::error_code ignored;
      mSocket.close(ignored);
    }
    const int own = tDispatching == this ? 1 : 0;
    mIdle.wait(lock, [this, own] { return mDispatching == own; });
  }

 private:
  void ThrowIfClosed() const {
    if (mClosed) {
      throw std::runtime_error("Cannot access a disposed object.");
    }
  }

  // errno of the attempt, 0 on success; called with the mutex held.
  int SendNow(std::span<const std::uint8_t> data, const Endpoint& remote) {
    const int fd = mSocket.native_handle();
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    // A connected socket reports the ICMP errors of its peer only through send().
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
      return errno == EWOULDBLOCK ? EAGAIN : errno;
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
    int error = code ? (mClosed ? ECANCELED : code.value()) : SendNow(op->data, op->remote);
    if (error == EAGAIN && !mClosed) {
      WaitWritable(op);
      return;
    }
    lock.unlock();
    Finish(*op, error == EAGAIN ? ECANCELED : error);
  }

  void WaitReadable(const std::shared_ptr<ReceiveOperation>& op) {
    mSocket.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this(), op](const std::error_code& code) {
                         self->OnReadable(op, code);
                       });
  }

  void OnReadable(const std::shared_ptr<ReceiveOperation>& op, const std::error_code& code) {
    std::unique_lock lock(mMutex);
    int error = code || mClosed ? ECANCELED : ReceiveNow(op->buffer, op->received);
    if (error == EAGAIN) {
      WaitReadable(op);
      return;
    }
    lock.unlock();
    if (error == 0) {
      RunDispatch(op->dispatch, std::span<const std::uint8_t>(op->buffer.data(), op->received));
    }
    {
      std::lock_guard relock(mMutex);
      if (mPendingReceive == op) {
        mPendingReceive.reset();
      }
    }
    Finish(*op, error);
  }

  static void Finish(Operation& op, int error) {
    op.error = SocketErrorFromErrno(error);
    op.completed = true;
    op.done->Set();
  }

  std::mutex mMutex;
  std::condition_variable mIdle;
  asio::ip::udp::socket mSocket;
  bool mClosed = false;
  bool mConnected = false;
  Endpoint mPeer;
  std::shared_ptr<ReceiveOperation> mPendingReceive;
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

OperationResult UdpSocket::SendTo(std::span<const std::uint8_t> data, const Endpoint& remote,
                                  const std::shared_ptr<AutoResetEvent>& done,
                                  std::chrono::milliseconds timeout) {
  return mState->Send(data, remote, done, timeout);
}

OperationResult UdpSocket::ReceiveFrom(std::int32_t bufferSize,
                                       const std::shared_ptr<AutoResetEvent>& done,
                                       std::chrono::milliseconds timeout, Dispatch dispatch) {
  return mState->Receive(bufferSize, done, timeout, std::move(dispatch));
}

void UdpSocket::Close() { mState->Close(); }

}  // namespace pellix::platform
