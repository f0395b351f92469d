#include "platform/DatagramSocket.h"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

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

}  // namespace

class DatagramSocket::State : public std::enable_shared_from_this<DatagramSocket::State> {
 public:
  // Its connects complete on the I/O threads, which stay while it is open.
  explicit State(DatagramSocket& owner) : mOwner(owner) {
    IoContextPool::Instance().SocketOpened();
  }
  ~State() { IoContextPool::Instance().SocketClosed(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  MessageReceivedEvent& Received() { return mMessageReceived; }

  void InboundBufferSize(std::int32_t bytes) { mSocket.SetReceiveBufferSize(bytes); }

  void DontFragment(bool value) { mSocket.SetDontFragment(value); }

  void Connect(const HostName& host, const std::string& service, std::promise<void> done) {
    auto self = shared_from_this();
    asio::post(IoContextPool::Instance().Context(),
               [self, name = host.RawName(), service, done = std::move(done)]() mutable {
                 try {
                   self->ConnectNow(name, service);
                   done.set_value();
                 } catch (...) {
                   done.set_exception(std::current_exception());
                 }
               });
  }

  SocketError Send(std::span<const std::uint8_t> datagram) {
    Endpoint remote;
    {
      std::lock_guard lock(mMutex);
      if (mClosed) {
        throw std::runtime_error("Cannot access a disposed object.");
      }
      if (!mRemote) {
        throw std::runtime_error("The socket is not connected.");
      }
      remote = *mRemote;
    }
    const OperationResult result = mSocket.SendTo(datagram, remote, 0ms);
    // Nothing is sent later: a datagram that cannot go at once is reported so.
    return result.completed ? result.error : SocketError::WouldBlock;
  }

  void Close() {
    std::unique_ptr<Task> receiver;
    {
      std::lock_guard lock(mMutex);
      mClosed = true;
      receiver = std::move(mReceiver);
    }
    mSocket.Close();
    receiver.reset();  // joins, unless this is the receive thread itself
  }

 private:
  void ConnectNow(const std::string& name, const std::string& service) {
    asio::ip::udp::resolver resolver(IoContextPool::Instance().Context());
    std::optional<Endpoint> remote;
    for (const auto& entry : resolver.resolve(asio::ip::udp::v4(), name, service)) {
      remote = entry.endpoint();
      break;
    }
    if (!remote) {
      throw std::runtime_error("No such host is known.");
    }
    std::lock_guard lock(mMutex);
    if (mClosed) {
      throw std::runtime_error("Cannot access a disposed object.");
    }
    // The peer is held only once its connect worked; one held already stays as it is.
    if (mRemote != remote) {
      mRemote.reset();
      const SocketError error = mSocket.Connect(*remote);
      if (error != SocketError::Success) {
        throw std::runtime_error(std::string(SocketErrorName(error)));
      }
      mRemote = remote;
    }
    if (mReceiver == nullptr) {
      mReceiver = std::make_unique<Task>([self = shared_from_this()] { self->Receive(); });
    }
  }

  // Runs on the receive thread, which holds this state, so the event outlives
  // every raise. The owner is only touched while the socket is open: closing
  // joins this thread, or, on this very thread, ends the loop before the owner
  // is used again.
  void Receive() {
    const UdpSocket::Dispatch raise = [this](std::span<const std::uint8_t> datagram) {
      mMessageReceived.Raise(mOwner, datagram);
    };
    while (!IsClosed()) {
      try {
        mSocket.ReceiveFrom(kMaxDatagram, kReceiveWait, raise);
      } catch (const std::exception&) {
        // Closed under the receive; the loop sees it next.
      }
    }
  }

  bool IsClosed() {
    std::lock_guard lock(mMutex);
    return mClosed;
  }

  DatagramSocket& mOwner;
  MessageReceivedEvent mMessageReceived;
  UdpSocket mSocket;
  std::mutex mMutex;
  std::optional<Endpoint> mRemote;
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

void DatagramSocket::DontFragment(bool value) {
  mState->DontFragment(value);
  mDontFragment = value;
}
bool DatagramSocket::DontFragment() const { return mDontFragment; }

SocketError DatagramSocket::Send(std::span<const std::uint8_t> datagram) {
  return mState->Send(datagram);
}

}  // namespace pellix::platform
