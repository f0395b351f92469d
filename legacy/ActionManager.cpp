/*
 * Keeps a client registered with a control server over UDP and answers the orders that arrive.
 * Start and Stop send Attach or Release repeatedly until the matching Ack has come or the attempts
 * run out; that Ack arrives through ProcessCommands, which sets mAcked for the waiting loop.
 * Orders take the same path into Dispatch and are answered under their own key. mTestInProgress
 * admits one throughput test at a time and is cleared by the test's completion or by a failed
 * start. Exceptions on these paths are mostly turned into status and debug texts.
 */
#include "legacy/ActionManager.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "control/CheckedPort.h"
#include "control/ClientInfo.h"
#include "control/NetworkDiagnostics.h"
#include "control/ThroughputTestParameters.h"
#include "platform/LinuxDeviceInformation.h"
#include "platform/LinuxHostNameSource.h"
#include "protocol/ByteArrayBuilder.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"
#include "throughput/ThroughputTest.h"

namespace pellix::legacy {
namespace {

using namespace std::chrono_literals;
using control::NetworkDiagnostics;
using protocol::PellixCmdType;

constexpr auto kAttemptPause = std::chrono::milliseconds(ActionManager::RX_TIMEOUT);
constexpr std::int32_t kLastKey = 32000;
constexpr std::int32_t kInboundBufferSize = 4096;

// Hidden inside members that have a parameter named Message, so it can be called only where no
// such parameter exists.
std::string Message(const std::exception& failure) { return failure.what(); }

// A test event handler that reaches the manager only while it still exists.
template <typename Handler>
auto Relay(std::weak_ptr<ActionManager> self, Handler handler) {
  // The locked pointer keeps the manager alive during the handler. If it was the last reference,
  // the manager's destructor runs on the thread that raised the event.
  return [self = std::move(self), handler](const auto&... args) {
    if (const auto manager = self.lock()) {
      ((*manager).*handler)(args...);
    }
  };
}

}  // namespace

// A null dependency is replaced by the default of the platform. The manager has to be owned by a
// shared_ptr before it is used: Connect, the test relays and the adapter probe reach it through
// weak_from_this, which is empty otherwise.
ActionManager::ActionManager(
    std::shared_ptr<const platform::DeviceInformation> deviceInformation,
    std::shared_ptr<const platform::HardwareIdentification> hardwareIdentification)
    : buffer(1024),
      mDeviceInformation(deviceInformation != nullptr
                             ? std::move(deviceInformation)
                             : std::make_shared<platform::LinuxDeviceInformation>()),
      mHardwareIdentification(hardwareIdentification != nullptr
                                  ? std::move(hardwareIdentification)
                                  : std::make_shared<platform::HardwareIdentification>()),
      mHostNameSource(std::make_shared<platform::LinuxHostNameSource>()) {
  PostTrace("ActionManager()");
  mClient.InboundBufferSizeInBytes(kInboundBufferSize);
  mClient.DontFragment(true);
  // The destructor unsubscribes and closes the socket before any member goes.
  mMessageToken = mClient.MessageReceived.Subscribe(
      [this](const platform::DatagramSocket& sender, std::span<const std::uint8_t> message) {
        Socket_MessageReceived(sender, message);
      });
}

ActionManager::~ActionManager() {
  mClient.MessageReceived.Unsubscribe(mMessageToken);
  mClient.Close();
}

void ActionManager::HostName(std::shared_ptr<const platform::HostName> value) {
  mHostName = std::move(value);
}
void ActionManager::Port(std::int32_t value) { mPort = value; }
void ActionManager::DeviceName(const std::string& value) { mDeviceName = value; }
void ActionManager::IsResource(bool value) { mIsResource = value; }
void ActionManager::PhoneNumber(const std::string& value) { mPhoneNumber = value; }

void ActionManager::PostStatus(const std::string& Message) { Status.Raise(Message); }
void ActionManager::PostDebug(const std::string& Message) { Debug.Raise(Message); }
void ActionManager::PostTrace(const std::string& Message) { Trace.Raise(Message); }
void ActionManager::SendNoAck(const std::string& Message) { NoAck.Raise(Message); }
void ActionManager::RaiseEvent(const std::string& Command) { CmdRecieved.Raise(Command); }
void ActionManager::PostAttached() { Attached.Raise(); }

// Reports failures as texts and a false result, not as an exception. The returned future may be
// deferred: its task runs inside get() or wait(), and if nobody calls these, a failed connection
// is never reported.
std::future<bool> ActionManager::Connect() {
  try {
    PostTrace("ActionManager.Connect()");
    if (mHostName == nullptr) {
      throw std::invalid_argument("Object reference not set to an instance of an object.");
    }
    // Checked before the resolver sees it: it would wrap the port's text.
    const std::uint16_t port = control::CheckedPort(mPort);
    auto connected =
        std::make_shared<std::future<void>>(mClient.ConnectAsync(*mHostName, std::to_string(port)));
    // The outcome is reported by whoever awaits it, on that thread, while the manager exists.
    return std::async(std::launch::deferred, [weak = weak_from_this(), connected] {
      // Locked only when the result is awaited. If the manager has gone by then, the result is
      // false even for a connection that succeeded, and no text is posted.
      const std::shared_ptr<ActionManager> self = weak.lock();
      try {
        connected->get();
        return self != nullptr;
      } catch (const std::exception& failure) {
        if (self != nullptr) {
          self->PostStatus("Connect Exception: " + Message(failure));
          self->PostDebug("ActionManager.Connect() Exception: " + Message(failure));
        }
        return false;
      }
    });
  } catch (const std::exception& failure) {
    PostStatus("Connect Exception: " + Message(failure));
    PostDebug("ActionManager.Connect() Exception: " + Message(failure));
    // A future that is already complete, so the caller treats an early refusal like a failed
    // connection.
    std::promise<bool> refused;
    refused.set_value(false);
    return refused.get_future();
  }
}

// Blocks for up to MAX_RETRIES pauses of RX_TIMEOUT milliseconds once connected. The Ack must be
// delivered on another thread, since this one sleeps while waiting for it.
bool ActionManager::Start() {
  try {
    PostTrace("ActionManager.Start()");
    if (!Connect().get()) {
      return false;
    }
    // One key serves the whole series, so a late Ack to the first attempt still counts during the
    // third. The key is replaced before the flag is cleared, so that an Ack checked against the
    // new key cannot count if it belongs to an earlier series.
    mWaitForAckKey = GenerateKey();
    mAcked = false;
    for (std::int32_t attempt = 1;; ++attempt) {
      SendAttach(mWaitForAckKey);
      std::this_thread::sleep_for(kAttemptPause);
      // Looked at only after the full pause, so even an immediate Ack costs one pause. With
      // MAX_RETRIES attempts sent, the loop ends without a further send.
      if (mAcked || attempt >= MAX_RETRIES) {
        break;
      }
    }
    return mAcked;
  } catch (const std::exception& failure) {
    PostDebug("ActionManager.Start() Exception:" + Message(failure));
    return false;
  }
}

// Runs the same series as Start with Release in place of Attach. The socket stays open afterwards;
// the destructor closes it.
bool ActionManager::Stop() {
  try {
    PostTrace("ActionManager.Stop()");
    mWaitForAckKey = GenerateKey();
    mAcked = false;
    for (std::int32_t attempt = 1;; ++attempt) {
      SendRelease(mWaitForAckKey);
      std::this_thread::sleep_for(kAttemptPause);
      if (mAcked || attempt >= MAX_RETRIES) {
        break;
      }
    }
  } catch (const std::exception& failure) {
    PostDebug("ActionManager.Stop() Exception: " + Message(failure));
  }
  return mAcked;
}

void ActionManager::SendCommand(const protocol::Bytes& Command) {
  try {
    PostTrace("ActionManager.SendCommand()");
    // Held over both calls, because the waiting series and the replies to incoming orders can send
    // from different threads and share one writer. Without it their bytes could end up in the same
    // store.
    std::lock_guard lock(mWriterLock);
    mWriter.WriteBytes(Command);
    mWriter.StoreAsync();
  } catch (const std::exception& failure) {
    PostStatus("Send Command Exception: " + Message(failure));
    PostDebug("ActionManager.SendCommand() Exception: " + Message(failure));
  }
}

void ActionManager::SendAttach(std::int32_t Key) {
  PostTrace("ActionManager.SendAttach( Key: " + std::to_string(Key) + " )");
  // The client information is built anew for every attempt, so its trace and status texts appear
  // once per attempt as well.
  SendCommand(protocol::CmdBuilder::Construct(Key, PellixCmdType::Attach, CreateClientInfo()));
}

void ActionManager::SendRelease(std::int32_t Key) {
  PostTrace("ActionManager.SendRelease( Key: " + std::to_string(Key) + " )");
  SendCommand(protocol::CmdBuilder::Construct(Key, PellixCmdType::Release, CreateClientInfo()));
}

void ActionManager::SendAck(std::int32_t Key) {
  PostTrace("ActionManager.SendAck( Key: " + std::to_string(Key) + " )");
  SendCommand(protocol::CmdBuilder::Construct(Key, PellixCmdType::Ack, std::nullopt));
}

// The reason itself is the command id of the reply, which has no content; the key tells the
// receiver which order was refused.
void ActionManager::SendNAck(std::int32_t Key, PellixCmdType Reason) {
  PostTrace("ActionManager.SendNAck( Key: " + std::to_string(Key) + " )");
  SendCommand(protocol::CmdBuilder::Construct(Key, Reason, std::nullopt));
}

void ActionManager::Socket_MessageReceived(const platform::DatagramSocket& /*sender*/,
                                           std::span<const std::uint8_t> message) {
  const protocol::Bytes bytes(message.begin(), message.end());
  ProcessCommands(bytes);
}

void ActionManager::ProcessCommands(std::span<const std::uint8_t> datagram) {
  // A relay of an order that starts here may hold the last reference: the
  // manager then goes when the dispatch is done, not in the middle of it.
  const std::shared_ptr<ActionManager> keepAlive = weak_from_this().lock();
  try {
    PostTrace("ActionManager.ProcessCommands()");
    const protocol::CmdParser parser(protocol::Bytes(datagram.begin(), datagram.end()));
    if (!parser.IsValid()) {
      ReportInvalidCommand(parser.CommandVersion());
      return;
    }
    const std::int32_t key = parser.MessageKey();
    // The same key as in the last dispatched message marks a repeat. It is acknowledged again but
    // not dispatched, so a repeated test order does not start a second test.
    if (key == mLastCommandKey) {
      SendAck(key);
      return;
    }
    Dispatch(parser.CommandID(), key, parser.Content());
    // Stored only after Dispatch has returned: if it throws, the key is not remembered and a
    // repeat of the message is dispatched again.
    mLastCommandKey = key;
  } catch (const std::exception& failure) {
    PostStatus("Rx : Exception - " + Message(failure));
    PostDebug("ActionManager.ProcessCommands() Exception: " + Message(failure));
  }
}

void ActionManager::Dispatch(std::int32_t commandId, std::int32_t key,
                             const protocol::OptionalBytes& content) {
  // An id that matches no case, whatever its value, falls to the default and is refused with
  // Error.
  switch (static_cast<PellixCmdType>(commandId)) {
    case PellixCmdType::Ack:
      // An Ack for any other key is ignored, such as one left over from an earlier series.
      if (key == mWaitForAckKey) {
        mAcked = true;
      }
      break;
    case PellixCmdType::Abort:
      ProcessAbort(key);
      break;
    case PellixCmdType::ThroughputTest:
      ProcessThroughputTest(content, key);
      break;
    case PellixCmdType::Ping:
      ProcessPing(key);
      break;
    default:
      ProcessUnsupportedCommand(key);
      break;
  }
}

// Only posts texts; the sender gets no reply. A message of version 2 asks for an upgrade, while
// version 1 and negative versions post nothing here.
void ActionManager::ReportInvalidCommand(std::int32_t version) {
  if (version == 0) {
    PostStatus("Recieved an invalid command");
    PostDebug("ActionManager.ProcessCommands() - Recieved an invalid command");
  } else if (version > 1) {
    PostStatus("Pellix Client is out of date, please upgrade to the latest version");
    PostDebug(
        "ActionManager.ProcessCommands() - Pellix Client is out of date, please upgrade to the "
        "latest version");
  }
}

// Does not touch a running test: the order is refused and mTestInProgress stays as it is.
void ActionManager::ProcessAbort(std::int32_t Key) {
  PostTrace("ActionManager.ProcessAbort()");
  SendNAck(Key, PellixCmdType::CommandNotSupported);
}

// Answers with a refusal code in both cases; which one it is tells the sender whether a test is
// running.
void ActionManager::ProcessPing(std::int32_t Key) {
  PostTrace("ActionManager.Ping()");
  SendNAck(Key,
           mTestInProgress ? PellixCmdType::TestInProgress : PellixCmdType::CommandNotSupported);
}

void ActionManager::ProcessUnsupportedCommand(std::int32_t Key) {
  PostTrace("ActionManager.ProcessUnsupportedCommand()");
  SendNAck(Key, PellixCmdType::Error);
}

void ActionManager::ProcessThroughputTest(const protocol::OptionalBytes& Content,
                                          std::int32_t Key) {
  PostTrace("ActionManager.ProcessThroughputTest()");
  // Tests and sets in one step: only one order can ever pass.
  if (mTestInProgress.exchange(true)) {
    PostDebug("ActionManager.ProcessThroughputTest() Error test already in progress");
    PostStatus("Error Test Already In Progress");
    SendNAck(Key, PellixCmdType::TestInProgress);
    return;
  }
  StartThroughputTest(Content, Key);
}

// An order that gets no Ack never completes, so the flag is cleared before the
// refusal goes out: otherwise later orders, pings and the facade's attempts
// would be held back for the life of the manager.
void ActionManager::StartThroughputTest(const protocol::OptionalBytes& Content, std::int32_t Key) {
  // Tells the catch block who clears the flag: before a successful start this method does,
  // afterwards the test's Complete event.
  bool started = false;
  try {
    // Comes first, so content that is missing or shorter than 28 bytes is refused with Error
    // before a test is created.
    const control::ThroughputTestParameters parameters =
        control::ThroughputTestParameters::Read(Content);
    auto test = throughput::ThroughputTest::Create();
    // The test can outlive this manager: the relays hold it weakly.
    const std::weak_ptr<ActionManager> self = weak_from_this();
    // Subscribed before Start, so that neither the first texts nor a very early completion is
    // lost. A missed Complete would leave mTestInProgress set.
    test->Status.Subscribe(Relay(self, &ActionManager::Test_Status));
    test->Debug.Subscribe(Relay(self, &ActionManager::Test_Debug));
    test->Trace.Subscribe(Relay(self, &ActionManager::Test_Trace));
    test->Complete.Subscribe(Relay(self, &ActionManager::Test_Complete));
    test->PortDL(PORT_DL);
    test->PortUL(PORT_UL);
    test->HostName(mHostName);
    parameters.ApplyTo(*test);
    started = test->Start();
    if (started) {
      SendAck(Key);
    } else {
      mTestInProgress = false;
      SendNAck(Key, PellixCmdType::TestFailedToStart);
    }
  } catch (const std::exception& failure) {
    // After a successful start the test is running, so an exception must not clear the flag: a
    // second order could then start beside it.
    if (!started) {
      mTestInProgress = false;
    }
    PostDebug("ActionManager.ProcessThroughputTest() Exception: " + Message(failure));
    PostStatus("Throughput Test Exception: " + Message(failure));
    SendNAck(Key, PellixCmdType::Error);
  }
}

void ActionManager::Test_Status(const std::string& Message) { PostStatus(Message); }
void ActionManager::Test_Debug(const std::string& Message) { PostDebug(Message); }
void ActionManager::Test_Trace(const std::string& Message) { PostTrace(Message); }
void ActionManager::Test_Complete() { mTestInProgress = false; }

// Does not pass failures on: the caller sends whatever the builder holds by then. If reading the
// device throws, that is nothing; if GetId throws, it is the entry count alone.
protocol::Bytes ActionManager::CreateClientInfo() {
  protocol::ByteArrayBuilder builder;
  try {
    PostTrace("ActionManager.CreateClientInfo()");
    // The values follow the field order of ClientInfoValues. They are views, valid here because
    // the members and literals outlive the call.
    const control::ClientInfoEntries entries = control::MakeClientInfoEntries(
        *mDeviceInformation, {mDeviceName, "12345678", mIsResource, "1.0.0", mPhoneNumber});
    control::AddClientInfo(builder, entries, [this] {
      PostStatus("Trying to get hardware ID: " + GetId(*mHardwareIdentification));
    });
  } catch (const std::exception& failure) {
    PostDebug("ActionManager.CreateClientInfo() Exception: " + Message(failure));
  }
  return std::move(builder).GetBytes();
}

std::string ActionManager::GetId(const platform::HardwareIdentification& identification) {
  return NetworkDiagnostics::HardwareId(identification);
}

std::int32_t ActionManager::GenerateKey() {
  PostTrace("ActionManager.GenerateKey()");
  // Wrap and advance in one step: Stop may take a key while a series does.
  std::int32_t current = mLastKey.load();
  std::int32_t key = 0;
  do {
    // Gives 1 to 32000 and then starts over. With 32000 stored, the key is 32000 and 32001 is
    // stored; the next call finds 32001 above the limit, returns 1 and stores 2. If another thread
    // got in between, the exchange fails and reloads current, and the key is computed again.
    key = current > kLastKey ? 1 : current;
  } while (!mLastKey.compare_exchange_weak(current, key + 1));
  return key;
}

void ActionManager::WiFiAdapters(std::shared_ptr<const platform::WiFiAdapters> value) {
  mWiFiAdapters = std::move(value);
}
void ActionManager::HostNameSource(std::shared_ptr<const platform::HostNameSource> value) {
  mHostNameSource = std::move(value);
}

// The probe reaches the manager only while it exists: it neither keeps it
// alive nor makes its release wait.
std::future<void> ActionManager::InitializeFirstAdapter() {
  PostTrace("ActionManager.InitializeFirstAdapter()");
  const std::weak_ptr<ActionManager> self = weak_from_this();
  return NetworkDiagnostics::StartProbe(
      mWiFiAdapters,
      [self](std::shared_ptr<platform::WiFiAdapter> adapter) {
        if (const auto manager = self.lock()) {
          // Written on the probe's thread, so the member is settled only once the returned future
          // has completed.
          manager->mWiFiAdapter = std::move(adapter);
        }
      },
      Relay(self, &ActionManager::PostStatus));
}

// Capturing this is enough here, unlike in the probe: the callback is used only during the call,
// on the caller's thread. Exceptions for a missing or unparsable address pass to the caller.
asio::ip::address ActionManager::GetIPAddress() {
  PostTrace("ActionManager.GetIPAddress()");
  return NetworkDiagnostics::LastIPAddress(*mHostNameSource,
                                           [this](const std::string& text) { PostStatus(text); });
}

}  // namespace pellix::legacy
