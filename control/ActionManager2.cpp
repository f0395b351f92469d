/*
 * Keeps a device registered with a server over UDP and carries out the server's commands. One task
 * repeats a registration cycle while another waits for datagrams and dispatches them. They meet in
 * mWaitForAckKey and mAcked: the sending side chooses a key, and an Ack with that key, handled on
 * the receive task, sets the flag the sender is waiting for. mTestInProgress ties in the
 * throughput test, which suspends registration and blocks further orders until it completes. Start
 * has to come before Stop, and Stop needs the receive task still running to learn that its Release
 * was acknowledged.
 */
#include "control/ActionManager2.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "control/CheckedPort.h"
#include "control/ClientInfo.h"
#include "control/NetworkDiagnostics.h"
#include "control/ThroughputTestParameters.h"
#include "platform/LinuxDeviceInformation.h"
#include "protocol/ByteArrayBuilder.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"
#include "throughput/ThroughputTest.h"

namespace pellix::control {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;

// Bounds one send or one receive wait. The receive loop looks at its flag only between waits, so
// an idle loop goes round about once a second.
constexpr auto kOperationWait = 1000ms;
constexpr auto kAttemptPause = std::chrono::milliseconds(ActionManager2::ACK_TIMEOUT);
// Counted from the end of a cycle: one acknowledged at the first attempt is followed by the next
// after about 10.4 seconds, an unanswered one after about 11.6.
constexpr auto kCyclePause = 10000ms;
// The highest key handed out. The counter itself may stand at 32001 until the next GenerateKey
// wraps it.
constexpr std::int32_t kLastKey = 32000;

std::string Message(const std::exception& failure) { return failure.what(); }

// A test event handler that reaches the manager only while it still exists.
template <typename Handler>
auto Relay(std::weak_ptr<ActionManager2> self, Handler handler) {
  // The locked reference keeps the manager alive for the length of the handler, and an event that
  // comes after the manager is gone is dropped. If the owner lets go meanwhile, the manager is
  // destroyed on the thread that raised the event.
  return [self = std::move(self), handler](const auto&... args) {
    if (const auto manager = self.lock()) {
      ((*manager).*handler)(args...);
    }
  };
}

}  // namespace

// The socket is created here as well as in Start, so that sending, receiving and closing have an
// object to work on even before Start.
ActionManager2::ActionManager2(std::shared_ptr<const platform::DeviceInformation> deviceInformation)
    : mClient(std::make_unique<platform::UdpSocket>()),
      mDeviceInformation(deviceInformation != nullptr
                             ? std::move(deviceInformation)
                             : std::make_shared<platform::LinuxDeviceInformation>()) {}

// A round holds a shared reference, so none is under way here; a loop that wakes finds its weak
// reference empty and returns. The pause is cancelled first, or the connect task could sit out the
// rest of its ten seconds. When a round drops the last reference, this runs on that task's own
// thread.
ActionManager2::~ActionManager2() {
  ShutDownConnectTask();
  mShutDownReceiveTask = true;
  mConnectTask.reset();
  // Dispatches run on the receive task only, which has ended by now.
  mReceiveTask.reset();
  mClient->Close();
}

// The setters store without a lock. CreateClientInfo reads these values again for every Attach and
// Release, partly on the connect task, which is why they must not change while it runs.
void ActionManager2::SerialNumber(const std::string& value) { mSerialNumber = value; }
void ActionManager2::PhoneNumber(const std::string& value) { mPhoneNumber = value; }
void ActionManager2::DeviceName(const std::string& value) { mDeviceName = value; }
void ActionManager2::IsResource(bool value) { mIsResource = value; }
void ActionManager2::HostName(std::shared_ptr<const platform::HostName> value) {
  mHostName = std::move(value);
}
// Stored as given: a value such as 70000 is turned away only in Start, where CheckedPort throws
// and Start returns false.
void ActionManager2::Port(std::int32_t value) { mPort = value; }

// The Post methods are called from both tasks, from the callers of Start and Stop and, through the
// relays, from the threads a test reports on, so several may be entered at once.
void ActionManager2::PostAttached() { Attached.Raise(); }
void ActionManager2::RaiseEvent(const std::string& Command) { CmdRecieved.Raise(Command); }
void ActionManager2::PostStatus(const std::string& Message) { Status.Raise(Message); }
void ActionManager2::PostConnectionStatus(const std::string& Message) {
  ConnectionStatus.Raise(Message);
}
void ActionManager2::PostDebug(const std::string& Message) { Debug.Raise(Message); }
void ActionManager2::PostTrace(const std::string& Message) { Trace.Raise(Message); }

// Whatever depends on the configuration is done before the tasks are created, so a missing host or
// a bad port ends in the handler below with a Debug text and no loop to undo.
bool ActionManager2::Start() {
  try {
    PostTrace("ActionManager2.Start()");
    mClient = std::make_unique<platform::UdpSocket>();
    if (mHostName == nullptr) {
      throw std::invalid_argument("Object reference not set to an instance of an object.");
    }
    mRemoteEndPoint = platform::Endpoint(mHostName->ParseIPv4(), CheckedPort(mPort));
    // ClientReceive throws while this is empty, so it has to be set before the receive task
    // starts.
    mLocalEndPoint = GetLocalIPEndPoint(mPort, AddressFamily::InterNetwork);
    mClient->SetReceiveBufferSize(PACKET_SIZE);
    mClient->SetSendBufferSize(PACKET_SIZE);
    // Left unchecked: whatever the connect did, the socket takes in only the
    // server's datagrams, and a later send connects again.
    static_cast<void>(mClient->Connect(*mRemoteEndPoint));
    // Each loop tests its flag before doing anything else, so both must be cleared before the
    // tasks exist.
    mShutDownConnectTask = false;
    mShutDownReceiveTask = false;
    // The connect task takes its token once, on entry, so the new source has to be in place before
    // that task is created.
    mConnectPause = platform::CancellationTokenSource();
    // The receive task comes first so that the answer to the first Attach already has a reader.
    mReceiveTask = std::make_unique<platform::Task>([this] { ReceiveProcessTask(); });
    mConnectTask = std::make_unique<platform::Task>([this] { ConnectProcessTask(); });
    return true;
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.Start() Exception:" + Message(failure));
    return false;
  }
}

// Reports the outcome as text instead of throwing: an exception from the send goes to Trace and
// leaves the answer at "Operation Timeout". The Send methods ignore the text, because the retry
// loops judge by the Ack alone.
std::string ActionManager2::ClientSend(const protocol::Bytes& Command) {
  std::string response = "Operation Timeout";
  try {
    if (mClient == nullptr) {
      return "Socket is not initialized";
    }
    if (!mRemoteEndPoint) {
      throw std::invalid_argument("Value cannot be null. (Parameter 'remoteEP')");
    }
    const platform::OperationResult result =
        mClient->SendTo(Command, *mRemoteEndPoint, kOperationWait);
    response = result.Response();
    // A send that did not complete in time counts as a success.
    const std::string error(platform::SocketErrorName(result.error));
    // Matches part of the error's name: one such as "Success" stays quiet, and a name without
    // "Suc" is posted to Status as it stands.
    if (error.find("Suc") == std::string::npos) {
      PostStatus(error);
    }
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.ClientSend() - EXCEPTION: " + Message(failure));
  }
  return response;
}

// Makes one bounded wait for a datagram, which is processed by the callback before this returns.
// The text describes the receive, not the command in it, and ReceiveRound ignores it.
std::string ActionManager2::ClientReceive() {
  std::string response = "Operation Timeout";
  try {
    if (mClient == nullptr) {
      return "Socket is not initialized";
    }
    if (!mLocalEndPoint) {
      throw std::invalid_argument("Value cannot be null. (Parameter 'remoteEP')");
    }
    // The dispatch runs inside this call, on the receive task, which holds
    // the manager for its round.
    response = mClient
                   ->ReceiveFrom(PACKET_SIZE, kOperationWait,
                                 [this](std::span<const std::uint8_t> datagram) {
                                   ProcessCommands(datagram);
                                 })
                   .Response();
  } catch (const std::exception& failure) {
    // A receive that meets the socket just closed by Stop is no failure.
    if (!mShutDownReceiveTask) {
      PostTrace("ActionManager2.ClientReceive() - EXCEPTION: " + Message(failure));
    }
  }
  return response;
}

// The loops hold the manager only for one round at a time: a handler of one of
// its events may let the last reference go, and the manager must then go
// between two rounds, not under a method that is still running.
void ActionManager2::ReceiveProcessTask() {
  // The weak reference lives on the task's own stack, so the loop can still test it when the
  // manager, and with it every member, is gone.
  const std::weak_ptr<ActionManager2> weak = weak_from_this();
  for (;;) {
    const std::shared_ptr<ActionManager2> self = weak.lock();
    if (self == nullptr || !self->ReceiveRound()) {
      return;
    }
  }
}

// Socket failures are already caught in ClientReceive, so they do not end the loop; it ends
// through the flag or through an exception that escapes from there, such as one thrown by a Trace
// handler.
bool ActionManager2::ReceiveRound() {
  try {
    if (!mShutDownReceiveTask) {
      ClientReceive();
    }
    // Read a second time because Stop may have set the flag during the wait.
    if (mShutDownReceiveTask) {
      PostTrace("ActionManager2.ReceiveProcessTask() - FINISHED");
      return false;
    }
    return true;
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.ReceiveProcessTask() - EXCEPTION: " + Message(failure));
    return false;
  }
}

// Gives the wildcard address of the family with the checked port. The result is empty both for a
// family other than the two IP ones and for a port out of range, but only the latter is posted to
// Debug.
std::optional<platform::Endpoint> ActionManager2::GetLocalIPEndPoint(std::int32_t port,
                                                                     AddressFamily addressFamily) {
  try {
    PostTrace("ActionManager2.GetLocalIPEndPoint()");
    switch (addressFamily) {
      case AddressFamily::InterNetwork:
        return platform::Endpoint(asio::ip::address_v4::any(), CheckedPort(port));
      case AddressFamily::InterNetworkV6:
        return platform::Endpoint(asio::ip::address_v6::any(), CheckedPort(port));
      default:
        return std::nullopt;
    }
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.GetLocalIPEndPoint() Exception: " + Message(failure));
    return std::nullopt;
  }
}

// All entries are gathered before the first byte is written, so a failure while reading the device
// gives an empty payload rather than half a list. The caller still sends its message with it.
protocol::Bytes ActionManager2::CreateClientInfo() {
  protocol::ByteArrayBuilder builder;
  try {
    PostTrace("ActionManager2.CreateClientInfo()");
    // The values go in by position, so swapping two of the strings would still compile and
    // register the device under wrong data.
    const ClientInfoEntries entries = MakeClientInfoEntries(
        *mDeviceInformation,
        {mDeviceName, mSerialNumber, mIsResource, "UWP 1.0.100", mPhoneNumber});
    AddClientInfo(builder, entries);
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.CreateClientInfo() Exception: " + Message(failure));
  }
  return std::move(builder).GetBytes();
}

// Hands out 1 to 32000 in a circle. The first call returns 1 and leaves 2; the call that finds
// 32000 returns it and leaves 32001; the next sees a value above kLastKey, returns 1 and leaves 2.
// Zero, the initial value of mWaitForAckKey, is not handed out.
std::int32_t ActionManager2::GenerateKey() {
  try {
    PostTrace("ActionManager2.GenerateKey()");
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.GenerateKey() Exception: " + Message(failure));
  }
  // Wrap and advance in one step: Stop may take a key while a cycle does.
  std::int32_t current = mLastKey.load();
  std::int32_t key = 0;
  do {
    // When another thread has moved the counter, the failed exchange reloads current, so the key
    // is worked out again from the new value and no two callers share one step.
    key = current > kLastKey ? 1 : current;
  } while (!mLastKey.compare_exchange_weak(current, key + 1));
  return key;
}

void ActionManager2::ConnectProcessTask() {
  const std::weak_ptr<ActionManager2> weak = weak_from_this();
  // Waiting on a local token lets the pause run without a reference to the manager.
  const platform::CancellationToken pause = mConnectPause.Token();
  for (;;) {
    {
      // The inner block drops this reference before the pause; held any longer, it would keep a
      // released manager alive for up to ten seconds.
      const std::shared_ptr<ActionManager2> self = weak.lock();
      if (self == nullptr || !self->ConnectRound()) {
        return;
      }
    }
    // A cancelled pause returns early, and the next round then finds the flag set or the manager
    // gone.
    pause.WaitFor(kCyclePause);
  }
}

// Runs one registration cycle. Registration is repeated even after a success, and a cycle that
// falls into a running test is skipped but still returns true, so the loop tries again after the
// next pause.
bool ActionManager2::ConnectRound() {
  try {
    if (mShutDownConnectTask) {
      PostTrace("ActionManager2.ConnectProcessTask() - FINISHED");
      return false;
    }
    if (!mTestInProgress) {
      mAcked = false;
      // The attempts of a cycle share one key, so a late Ack to the first attempt still counts
      // during the third. Once the new key is in place, an Ack to an earlier cycle no longer
      // matches.
      mWaitForAckKey = GenerateKey();
      // Once Stop has closed the socket, the cycle under way sends no more.
      for (std::int32_t attempt = 0; attempt < MAX_RETRIES && !mShutDownReceiveTask; ++attempt) {
        SendAttach(mWaitForAckKey);
        // The pause is slept out in full even when the Ack comes early; the receive task sets
        // mAcked in the meantime.
        std::this_thread::sleep_for(kAttemptPause);
        // Read once, so that the posted text and the decision to leave the loop agree even if the
        // Ack arrives between them.
        const bool acked = mAcked;
        PostConnectionStatus(acked ? "Connected" : "Failed to Connected");
        if (acked) {
          break;
        }
      }
    }
    return true;
  } catch (const std::exception& failure) {
    PostStatus("Connect Exception: " + Message(failure));
    PostTrace("ActionManager2.ConnectProcessTask() - EXCEPTION: " + Message(failure));
    return false;
  }
}

// The flag is set before the cancel: a loop woken the other way round could find it still clear
// and begin another cycle.
void ActionManager2::ShutDownConnectTask() {
  mShutDownConnectTask = true;
  mConnectPause.Cancel();
}

// Lets no failure of building or sending out, so a failed attempt simply counts as unanswered and
// the cycle goes on to the next.
void ActionManager2::SendAttach(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.SendAttach( Key: " + std::to_string(Key) + " )");
    ClientSend(protocol::CmdBuilder::Construct(Key, PellixCmdType::Attach, CreateClientInfo()));
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.SendAttach() - EXCEPTION: " + Message(failure));
  }
}

void ActionManager2::SendRelease(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.SendRelease( Key: " + std::to_string(Key) + " )");
    ClientSend(protocol::CmdBuilder::Construct(Key, PellixCmdType::Release, CreateClientInfo()));
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.SendRelease() - EXCEPTION: " + Message(failure));
  }
}

// Ends registration first, then sends the Release while the receive task still runs, since the Ack
// can only arrive through it. Only after that are the receive loop stopped and the socket closed.
bool ActionManager2::Stop() {
  try {
    PostTrace("ActionManager2.Stop()");
    ShutDownConnectTask();
    mAcked = false;
    mWaitForAckKey = GenerateKey();
    for (std::int32_t attempt = 0; attempt < MAX_RETRIES; ++attempt) {
      SendRelease(mWaitForAckKey);
      std::this_thread::sleep_for(kAttemptPause);
      if (mAcked) {
        break;
      }
    }
    // Set before the socket is closed, so that ClientReceive keeps quiet about the interrupted
    // wait and the loop does not start another.
    mShutDownReceiveTask = true;
    // A manager that was not started has no tasks; the throw skips closing and joining, and the
    // failure is posted to Debug.
    if (mConnectTask == nullptr || mReceiveTask == nullptr) {
      throw std::runtime_error("Object reference not set to an instance of an object.");
    }
    // Closing ends the receive wait at once, so the receive task is over
    // shortly; no datagram is dispatched on a stopped manager.
    mClient->Close();
    // Only the receive task is waited for. The connect task leaves when it sees its own flag, and
    // the destructor releases it.
    mReceiveTask->Join();
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.Stop() Exception: " + Message(failure));
  }
  return mAcked;
}

// Parses a datagram, reports an invalid one without answering it, acknowledges a repeat and
// dispatches the rest.
void ActionManager2::ProcessCommands(std::span<const std::uint8_t> datagram) {
  // A relay of an order that starts here may hold the last reference: the
  // manager then goes when the dispatch is done, not in the middle of it.
  const std::shared_ptr<ActionManager2> keepAlive = weak_from_this().lock();
  try {
    const protocol::CmdParser parser(protocol::Bytes(datagram.begin(), datagram.end()));
    // Every datagram is traced: the text is built only when someone listens.
    if (Trace.HasSubscribers()) {
      PostTrace(std::string("ActionManager2.ProcessCommands(Valid Command: ") +
                (parser.IsValid() ? "True" : "False") +
                ", Command: " + protocol::PellixCmdTypeName(parser.CommandID()) +
                ", Key: " + std::to_string(parser.MessageKey()) + ")");
    }
    if (!parser.IsValid()) {
      ReportInvalidCommand(parser.CommandVersion());
      return;
    }
    const std::int32_t key = parser.MessageKey();
    // A server that missed the answer may send the same command again: if key 7 was handled last,
    // a second 7 is only acknowledged, so a repeated test order starts no second test. Just the
    // latest key is remembered, so a repeat is recognised only while no other command was
    // dispatched in between.
    if (key == mLastCommandKey) {
      SendAck(key);
      return;
    }
    Dispatch(parser.CommandID(), key, parser.Content());
    // Recorded after the dispatch, so a command whose handling threw is dispatched again when it
    // is repeated.
    mLastCommandKey = key;
  } catch (const std::exception& failure) {
    PostStatus("Rx : Exception - " + Message(failure));
    PostDebug("ActionManager2.ProcessCommands() Exception: " + Message(failure));
  }
}

// Works on the raw number, so an id without an enumerator is carried through the cast and ends in
// the default branch, as do known types without a case here, such as Attach.
void ActionManager2::Dispatch(std::int32_t commandId, std::int32_t key,
                              const protocol::OptionalBytes& content) {
  switch (static_cast<PellixCmdType>(commandId)) {
    case PellixCmdType::Ack:
      // While key 12 is awaited, an Ack for 11 is passed over without a reply.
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

// Version 0 is reported as invalid and 2 or above as a sign that the client is too old. An invalid
// command of version 1 leaves only its trace.
void ActionManager2::ReportInvalidCommand(std::int32_t version) {
  if (version == 0) {
    PostStatus("Recieved an invalid command");
    PostDebug("ActionManager2.ProcessCommands() - Recieved an invalid command");
  } else if (version > 1) {
    PostStatus("Pellix Client is out of date, please upgrade to the latest version");
    PostDebug(
        "ActionManager2.ProcessCommands() - Pellix Client is out of date, please upgrade to the "
        "latest version");
  }
}

// Echoes the key of the server's command instead of taking one from GenerateKey, so the answer can
// be matched to it.
void ActionManager2::SendAck(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.SendAck( Key: " + std::to_string(Key) + " )");
    ClientSend(protocol::CmdBuilder::Construct(Key, PellixCmdType::Ack, std::nullopt));
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.SendAck() - EXCEPTION: " + Message(failure));
  }
}

// The reason travels as the command type itself, under the key of the refused command and without
// content.
void ActionManager2::SendNAck(std::int32_t Key, PellixCmdType Reason) {
  try {
    if (Trace.HasSubscribers()) {
      PostTrace("ActionManager2.SendNAck( Key: " + std::to_string(Key) + " )");
    }
    ClientSend(protocol::CmdBuilder::Construct(Key, Reason, std::nullopt));
  } catch (const std::exception& failure) {
    PostTrace("ActionManager2.SendNAck() - EXCEPTION: " + Message(failure));
  }
}

// Refuses the command: a running test goes on and mTestInProgress stays as it is.
void ActionManager2::ProcessAbort(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.ProcessAbort()");
    SendNAck(Key, PellixCmdType::CommandNotSupported);
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.ProcessAbort() Exception: " + Message(failure));
  }
}

void ActionManager2::ProcessPing(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.Ping()");
    // The reason sent back tells the server whether a test is running.
    SendNAck(Key,
             mTestInProgress ? PellixCmdType::TestInProgress : PellixCmdType::CommandNotSupported);
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.ProcessPing() Exception: " + Message(failure));
  }
}

void ActionManager2::ProcessUnsupportedCommand(std::int32_t Key) {
  try {
    PostTrace("ActionManager2.ProcessUnsupportedCommand()");
    SendNAck(Key, PellixCmdType::Error);
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.ProcessUnsupportedCommand() Exception: " + Message(failure));
  }
}

// Whoever passes the exchange owns the flag. From then on StartThroughputTest has to clear it when
// the start fails, and Test_Complete clears it when the test ends.
void ActionManager2::ProcessThroughputTest(const protocol::OptionalBytes& Content,
                                           std::int32_t Key) {
  PostTrace("ActionManager2.ProcessThroughputTest()");
  // Tests and sets in one step: only one order can ever pass.
  if (mTestInProgress.exchange(true)) {
    PostDebug("ActionManager2.ProcessThroughputTest() Error test already in progress");
    PostStatus("Error Test Already In Progress");
    // The flag is left set here, because it belongs to the test already running.
    SendNAck(Key, PellixCmdType::TestInProgress);
    return;
  }
  StartThroughputTest(Content, Key);
}

// An order that gets no Ack never completes, so the flag is cleared before the
// refusal goes out: the server may send its next order at once. That holds for
// a bidirectional order whose uplink part failed after its downlink part
// started too: the order can never complete, and the started part ends on its own.
void ActionManager2::StartThroughputTest(const protocol::OptionalBytes& Content, std::int32_t Key) {
  // Tells the handler below who clears the flag: before the start it is this method, afterwards
  // the running test's Complete event, even if sending the Ack throws.
  bool started = false;
  try {
    const ThroughputTestParameters parameters = ThroughputTestParameters::Read(Content);
    auto test = throughput::ThroughputTest::Create();
    // The test can outlive this manager: the relays hold it weakly.
    const std::weak_ptr<ActionManager2> self = weak_from_this();
    // The events are subscribed before Start so that none is missed. A lost Complete would leave
    // mTestInProgress set, which stops registration and refuses every later order.
    test->Status.Subscribe(Relay(self, &ActionManager2::Test_Status));
    test->Debug.Subscribe(Relay(self, &ActionManager2::Test_Debug));
    test->Trace.Subscribe(Relay(self, &ActionManager2::Test_Trace));
    test->Complete.Subscribe(Relay(self, &ActionManager2::Test_Complete));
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
    if (!started) {
      mTestInProgress = false;
    }
    PostDebug("ActionManager2.ProcessThroughputTest() Exception: " + Message(failure));
    PostStatus("Throughput Test Exception: " + Message(failure));
    SendNAck(Key, PellixCmdType::Error);
  }
}

void ActionManager2::Test_Status(const std::string& Message) { PostStatus(Message); }
void ActionManager2::Test_Debug(const std::string& Message) { PostDebug(Message); }
void ActionManager2::Test_Trace(const std::string& Message) { PostTrace(Message); }
// Later orders can pass at once, while registration resumes with the connect task's next round, up
// to ten seconds later.
void ActionManager2::Test_Complete() { mTestInProgress = false; }

// Network diagnostics.

void ActionManager2::WiFiAdapters(std::shared_ptr<const platform::WiFiAdapters> value) {
  mWiFiAdapters = std::move(value);
}
void ActionManager2::HostNameSource(std::shared_ptr<const platform::HostNameSource> value) {
  mHostNameSource = std::move(value);
}
void ActionManager2::HardwareIdentification(
    std::shared_ptr<const platform::HardwareIdentification> value) {
  mHardwareIdentification = std::move(value);
}

// The probe reaches the manager only while it exists: it neither keeps it
// alive nor makes its release wait.
std::future<void> ActionManager2::InitializeFirstAdapter() {
  PostTrace("ActionManager2.InitializeFirstAdapter()");
  const std::weak_ptr<ActionManager2> self = weak_from_this();
  return NetworkDiagnostics::StartProbe(
      mWiFiAdapters,
      [self](std::shared_ptr<platform::WiFiAdapter> adapter) {
        // If the manager is gone by the time the probe delivers, the adapter is simply not stored.
        if (const auto manager = self.lock()) {
          manager->mWiFiAdapter = std::move(adapter);
        }
      },
      Relay(self, &ActionManager2::PostStatus));
}

// A failed lookup is posted to Debug and becomes an empty result, so the caller needs no handler
// of its own.
std::optional<asio::ip::address> ActionManager2::GetIPAddress() {
  PostTrace("ActionManager2.GetIPAddress()");
  try {
    return NetworkDiagnostics::LastIPAddress(*mHostNameSource,
                                             [this](const std::string& text) { PostStatus(text); });
  } catch (const std::exception& failure) {
    PostDebug("ActionManager2.GetIPAddress() Exception: " + Message(failure));
    return std::nullopt;
  }
}

// Failure shows only as the empty text; unlike GetIPAddress, this posts nothing.
std::string ActionManager2::GetId() {
  try {
    return NetworkDiagnostics::HardwareId(*mHardwareIdentification);
  } catch (const std::exception&) {
    return "";
  }
}

// Sends a datagram from another kind of socket down the same path as the receive task's own,
// including the check for repeats.
void ActionManager2::Socket_MessageReceived(const platform::DatagramSocket& /*sender*/,
                                            std::span<const std::uint8_t> message) {
  const protocol::Bytes bytes(message.begin(), message.end());
  ProcessCommands(bytes);
}

void ActionManager2::SendNoAck(const std::string& Message) { NoAck.Raise(Message); }

}  // namespace pellix::control
