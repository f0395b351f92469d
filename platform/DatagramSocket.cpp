#include "platform/DatagramSocket.h"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/IoContextPool.h"
#include "platform/Task.h"
#include "platform/UdpSocket.h"

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;

// Large enough for any UDP datagram, so every message arrives whole.
constexpr std::int32_t kMaxDatagram = 65536;
// How often the receive thread looks whether the socket is closing.
constexpr auto kReceiveWait = 200ms;

[[noreturn]] void ThrowDisposed() { throw std::runtime_error("Cannot access a disposed object."); }

}  // namespace

// Each server gets a socket of its own: connecting the one the receive
// thread waits on would change it under that wait. The options set so far
// go with every new socket.
class DatagramSocket::State : public std::enable_shared_from_this<DatagramSocket::State> {
 public:
  // Its connects complete on the I/O threads, which stay while it is open.
  explicit State(const DatagramSocket& owner)
      : mOwner(owner), mSocket(std::make_shared<UdpSocket>()) {
    IoContextPool::Instance().SocketOpened();
  }
  ~State() { IoContextPool::Instance().SocketClosed(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  MessageReceivedEvent& Received() { return mMessageReceived; }

  void InboundBufferSize(std::int32_t bytes) {
    std::lock_guard lock(mMutex);
    mSocket->SetReceiveBufferSize(bytes);
    mInboundBufferSize = bytes;
  }

  void DontFragment(bool value) {
    std::lock_guard lock(mMutex);
    mSocket->SetDontFragment(value);
    mDontFragment = value;
  }

  bool DontFragment() const { return mDontFragment; }

  // The socket for a new server is made here, in the caller's network namespace.
  void Connect(const HostName& host, const std::string& service, std::promise<void> done) {
    asio::post(IoContextPool::Instance().Context(),
               [self = shared_from_this(), fresh = Fresh(), name = host.RawName(), service,
                done = std::move(done)]() mutable {
                 try {
                   self->ConnectNow(name, service, std::move(fresh));
                   done.set_value();
                 } catch (...) {
                   done.set_exception(self->KeepFailure(std::current_exception()));
                 }
               });
  }

  SocketError Send(std::span<const std::uint8_t> datagram) {
    std::shared_ptr<UdpSocket> socket;
    Endpoint remote;
    {
      std::lock_guard lock(mMutex);
      if (mClosed) {
        ThrowDisposed();
      }
      if (!mRemote) {
        throw std::runtime_error("The socket is not connected.");
      }
      socket = mSocket;
      remote = *mRemote;
    }
    const OperationResult result = socket->SendTo(datagram, remote, 0ms);
    // Nothing is sent later: a datagram that cannot go at once is reported so.
    return result.completed ? result.error : SocketError::WouldBlock;
  }

  void Close() {
    std::unique_ptr<Task> receiver;
    std::shared_ptr<UdpSocket> socket;
    {
      std::lock_guard lock(mMutex);
      mClosed = true;
      receiver = std::move(mReceiver);
      socket = mSocket;
    }
    socket->Close();
    receiver.reset();  // joins, unless this is the receive thread itself
  }

 private:
  void ConnectNow(const std::string& name, const std::string& service,
                  std::shared_ptr<UdpSocket> fresh) {
    const Endpoint remote = Resolve(name, service);
    {
      std::lock_guard lock(mMutex);
      if (mClosed) {
        ThrowDisposed();
      }
      // The peer is held only once its connect worked; one held already stays as it is.
      if (mRemote == remote) {
        return;
      }
    }
    const SocketError error = fresh->Connect(remote);
    std::shared_ptr<UdpSocket> old = fresh;
    {
      std::lock_guard lock(mMutex);
      if (!mClosed) {
        std::swap(old, mSocket);
        mRemote.reset();
        if (error == SocketError::Success) {
          mRemote = remote;
        }
        if (mReceiver == nullptr) {
          mReceiver = std::make_unique<Task>([self = shared_from_this()] { self->Receive(); });
        }
      }
    }
    old->Close();  // ends the receive that waits on it; the loop takes the new one
    if (error != SocketError::Success) {
      throw std::runtime_error(std::string(SocketErrorName(error)));
    }
  }

  // The failure stays with the state until the next one: the exception's
  // last owner is then never this I/O thread while the caller still reads it
  // (the thread sanitizer cannot see the library's count of its owners).
  std::exception_ptr KeepFailure(std::exception_ptr failure) {
    std::lock_guard lock(mMutex);
    mLastFailure = failure;
    return failure;
  }

  static Endpoint Resolve(const std::string& name, const std::string& service) {
    asio::ip::udp::resolver resolver(IoContextPool::Instance().Context());
    for (const auto& entry : resolver.resolve(asio::ip::udp::v4(), name, service)) {
      return entry.endpoint();
    }
    throw std::runtime_error("No such host is known.");
  }

  std::shared_ptr<UdpSocket> Fresh() {
    auto socket = std::make_shared<UdpSocket>();
    std::lock_guard lock(mMutex);
    if (mInboundBufferSize) {
      socket->SetReceiveBufferSize(*mInboundBufferSize);
    }
    if (mDontFragment) {
      socket->SetDontFragment(true);
    }
    return socket;
  }

  // Runs on the receive thread, which holds this state, so the event outlives
  // every raise. The owner is only used while the socket is open: closing
  // joins this thread, or, on this very thread, ends the raise and the loop
  // before the owner is used again.
  void Receive() {
    const UdpSocket::Dispatch raise = [this](std::span<const std::uint8_t> datagram) {
      mMessageReceived.RaiseWhile([this] { return !IsClosed(); }, mOwner, datagram);
    };
    for (std::shared_ptr<UdpSocket> socket = Current(); socket != nullptr; socket = Current()) {
      try {
        socket->ReceiveFrom(kMaxDatagram, kReceiveWait, raise);
      } catch (const std::exception&) {
        // Closed under the receive; the loop sees it next.
      }
    }
  }

  // None once closed.
  std::shared_ptr<UdpSocket> Current() {
    std::lock_guard lock(mMutex);
    return mClosed ? nullptr : mSocket;
  }

  bool IsClosed() {
    std::lock_guard lock(mMutex);
    return mClosed;
  }

  const DatagramSocket& mOwner;
  MessageReceivedEvent mMessageReceived;
  std::mutex mMutex;
  std::shared_ptr<UdpSocket> mSocket;
  std::optional<Endpoint> mRemote;
  std::optional<std::int32_t> mInboundBufferSize;
  std::exception_ptr mLastFailure;
  std::atomic<bool> mDontFragment{false};
  bool mClosed = false;
  std::unique_ptr<Task> mReceiver;
};

DatagramSocket::DatagramSocket()
    : mState(std::make_shared<State>(*this)), MessageReceived(mState->Received()) {}

DatagramSocket::~DatagramSocket() { Close(); }

void DatagramSocket::Close() { mState->Close(); }

void DatagramSocket::InboundBufferSizeInBytes(std::int32_t bytes) {
  mState->InboundBufferSize(bytes);
}

std::future<void> DatagramSocket::ConnectAsync(const HostName& remoteHost,
                                               const std::string& remoteServiceName) {
  std::promise<void> done;
  std::future<void> connected = done.get_future();
  mState->Connect(remoteHost, remoteServiceName, std::move(done));
  return connected;
}

void DatagramSocket::DontFragment(bool value) { mState->DontFragment(value); }
bool DatagramSocket::DontFragment() const { return mState->DontFragment(); }

SocketError DatagramSocket::Send(std::span<const std::uint8_t> datagram) {
  return mState->Send(datagram);
}

}  // namespace pellix::platform
