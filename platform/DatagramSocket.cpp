#include "platform/DatagramSocket.h"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/AutoResetEvent.h"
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
  explicit State(DatagramSocket& owner) : mOwner(owner) {}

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
    const OperationResult result = mSocket.SendTo(datagram, remote, mSent, 0ms);
    return result.completed ? result.error : SocketError::Success;
  }

  void Close() {
    std::unique_ptr<Task> receiver;
    {
      std::lock_guard lock(mMutex);
      mClosed = true;
      receiver = std::move(mReceiver);
    }
    mSocket.Close();
    receiver.reset();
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
    // Connecting again to the same peer changes nothing, and leaves the
    // descriptor alone while the receive thread is blocked on it.
    if (mRemote != remote) {
      mSocket.Connect(*remote);
      mRemote = remote;
    }
    if (mReceiver == nullptr) {
      mReceiver = std::make_unique<Task>([self = shared_from_this()] { self->Receive(); });
    }
  }

  // The owner is only touched while the socket is open: closing joins this
  // thread, or, on this very thread, ends the loop before the owner is used again.
  void Receive() {
    while (!IsClosed()) {
      try {
        mSocket.ReceiveFrom(kMaxDatagram, mReceived, kReceiveWait,
                            [this](std::span<const std::uint8_t> datagram) {
                              mMessageReceived.Raise(mOwner, datagram);
                            });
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
  std::shared_ptr<AutoResetEvent> mSent = std::make_shared<AutoResetEvent>();
  std::shared_ptr<AutoResetEvent> mReceived = std::make_shared<AutoResetEvent>();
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
