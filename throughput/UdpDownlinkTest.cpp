#include "throughput/UdpDownlinkTest.h"

#include <sys/socket.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/LocalClock.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"
#include "protocol/KeyGenerator.h"
#include "protocol/PellixCmdType.h"
#include "throughput/AckAttempts.h"
#include "throughput/EndMarkerPacket.h"
#include "throughput/RunningTests.h"
#include "throughput/StartMarkerPacket.h"
#include "throughput/TestCommand.h"
#include "throughput/TestEndpoint.h"
#include "throughput/TrafficPacket.h"
#include "throughput/UdpUplinkTest.h"
#include "throughput/WrappingInt32.h"

namespace pellix::throughput {

using namespace std::chrono_literals;
using platform::LocalClock;
using protocol::PellixCmdType;

namespace {

constexpr std::chrono::milliseconds kOperationWait = 1000ms;
// A control command is recognised by its first byte alone, the markers by three bytes; TRAFFIC is
// matched as "TRA".
constexpr std::string_view kCommandLead = protocol::CmdParser::PROTOCOL_NAME.substr(0, 1);
constexpr std::string_view kStartLead = StartMarkerPacket::MARKER.substr(0, 3);
constexpr std::string_view kTrafficLead = TrafficPacket::MARKER.substr(0, 3);
constexpr std::string_view kEndLead = EndMarkerPacket::MARKER.substr(0, 3);

// Compares byte by byte, first byte first; a datagram that ends before a byte
// the comparison reaches is malformed.
bool Opens(std::span<const std::uint8_t> datagram, std::string_view lead) {
  // Against the lead "TRA", a datagram "TR" matches twice and throws at index 2, while "X" differs
  // at index 0 and gives false. An empty datagram throws at once.
  for (std::size_t i = 0; i < lead.size(); ++i) {
    if (i >= datagram.size()) {
      throw std::out_of_range("Index was outside the bounds of the array.");
    }
    if (datagram[i] != static_cast<std::uint8_t>(lead[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

UdpDownlinkTest::UdpDownlinkTest() { PostTrace("UdpDownlinkTest()"); }

bool UdpDownlinkTest::Start() {
  PostTrace("UdpDownlinkTest.Start()");
  try {
    mClient = std::make_unique<platform::UdpSocket>();
    mRemoteEndPoint = TestEndpoint::Remote(mHostName, mPortDL);
    mLocalEndPoint = GetLocalIPEndPoint(mPortDL, AF_INET);
    // The lambda shares ownership of this object, so the test survives the caller dropping its
    // pointer. The Entry is built here on the caller's thread, so it exists before the task can
    // begin, and the lambda holds it until the lambda itself is destroyed.
    mTask = std::make_unique<platform::Task>(
        [self = shared_from_this(), token = mTokenSource.Token(),
         entry = std::make_shared<const RunningTests::Entry>()]() mutable {
          // Abort takes effect only up to this check; once Test runs, the token is not consulted
          // again. A task cancelled before it skips Test and so raises no Complete.
          if (!token.IsCancellationRequested()) {
            self->Test();
          }
          // Nothing of the test may be left once its entry goes.
          self.reset();
        });
    return true;
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.Start() Exception: ") + e.what());
    return false;
  }
}

void UdpDownlinkTest::Abort() {
  PostTrace("UdpDownlinkTest.Abort()");
  try {
    mTokenSource.Cancel();
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.Abort() Exception: ") + e.what());
  }
}

std::optional<platform::Endpoint> UdpDownlinkTest::GetLocalIPEndPoint(std::int32_t port,
                                                                      int addressFamily) {
  PostTrace("UdpDownlinkTest.GetLocalIPEndPoint()");
  try {
    // A failure here is reported and yields nullopt, so it does not make Start fail.
    return TestEndpoint::Any(port, addressFamily);
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.GetLocalIPEndPoint() Exception: ") + e.what());
    return std::nullopt;
  }
}

void UdpDownlinkTest::Test() {
  PostTrace("UdpDownlinkTest.Test()");
  mListing.Begin(ThroughputDirection::Downlink, mDownlinkTrafficMode, mDuration,
                 WrappingAdd(mDownlinkPacketSize, -UdpUplinkTest::UDP_HEADER_SIZE));
  try {
    mInStartMode = false;
    mInTrafficMode = false;
    mInEndMode = false;
    mClient->SetReceiveBufferSizeForced(RECEIVE_BUFFER_SIZE);
    mClient->SetSendBufferSize(WrappingMultiply(mDownlinkPacketSize, 1000));
    mClient->UseOffload();
    // Not checked: whatever the connect did, only the server's datagrams are taken in.
    static_cast<void>(mClient->Connect(mRemoteEndPoint));
    PostDebug("UdpDownlinkTest.Test() - Connected to server");
    if (SendTestStartCommand()) {
      PostDebug("UdpDownlinkTest.Test() - Test starting");
      PerformDownlinkThroughputMeasurement();
      mListing.Completing(mDLPacketCount);
      PostDebug("UdpDownlinkTest.Test() - Received Packet Count: " +
                std::to_string(mDLPacketCount));
      PostDebug(SendCompleteCommand()
                    ? "UdpDownlinkTest.Test() - Server has acknowledged test complete"
                    : "UdpDownlinkTest.Test() - Server failed to acknowledged test complete");
    } else {
      PostDebug("UdpDownlinkTest.Test() - Test failed to start");
      PostStatus("UDP Downlink Test Failed To Start");
    }
  } catch (const RunningTests::Ended& e) {
    PostDebug(std::string("UdpDownlinkTest.Test() TaskCanceledException: ") + e.what());
    PostStatus("UDP Downlink Test Aborted");
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.Test() Exception: ") + e.what());
    PostStatus(std::string("UDP Downlink Test Error: ") + e.what());
  }
  mRunning = false;
  mClient->Close();
  mListing.Finish();
  PostComplete(1);
}

// The deadlines are tested after each receive only, so every mode that
// receives makes at least one, and a phase may overrun by one receive wait.
void UdpDownlinkTest::PerformDownlinkThroughputMeasurement() {
  PostTrace("UdpDownlinkTest.PerformDownlinkThroughputMeasurement()");
  try {
    mRunning = true;
    mPacketCount = 0;
    mListing.Traffic(mPacketCount);
    switch (mDownlinkTrafficMode) {
      case ThroughputRate::Fixed:
      case ThroughputRate::Maximum: {
        PostTrace("UdpDownlinkTest.PerformDownlinkThroughputMeasurement() - Fixed Rate / Blast");
        const auto deadline =
            LocalClock::Now() + std::chrono::seconds(WrappingMultiply(mDuration, 10));
        do {
          ClientReceive();
        } while (LocalClock::Now() <= deadline && mRunning);
        break;
      }
      case ThroughputRate::Burst: {
        PostTrace("UdpDownlinkTest.PerformDownlinkThroughputMeasurement() - Burst Mode");
        const auto ratio = static_cast<std::int32_t>(mDownlinkTrafficToPauseRatio);
        const std::int32_t seconds =
            WrappingMultiply(WrappingMultiply(2, WrappingAdd(ratio, 1)), mDuration);
        const auto deadline = LocalClock::Now() + std::chrono::seconds(seconds);
        do {
          ClientReceive();
        } while (LocalClock::Now() < deadline && mRunning);
        break;
      }
      default:
        break;
    }
    PostDebug(mRunning ? "UDP Downlink Test mRunning = TRUE"
                       : "UDP Downlink Test mRunning = FALSE");
    mDLPacketCount = mPacketCount;
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.PerformDownlinkThroughputMeasurement() Exception: ") +
              e.what());
    PostStatus(std::string("An Unexpected Problem Occured During The UDP Downlink Test") +
               e.what());
  }
}

// The first matching lead decides, and a datagram that matches none is ignored. An exception from
// a datagram that is too short is reported here and goes no further, so the receive loops carry
// on.
void UdpDownlinkTest::ProcessCommands(std::span<const std::uint8_t> datagram) {
  try {
    if (Opens(datagram, kCommandLead)) {
      ProcessCommandMessage(datagram);
    } else if (Opens(datagram, kStartLead)) {
      ProcessStart();
    } else if (Opens(datagram, kTrafficLead)) {
      ProcessTraffic();
    } else if (Opens(datagram, kEndLead)) {
      ProcessEnd();
    }
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.ProcessCommands() - Exception: ") + e.what());
    PostStatus(std::string("Process Command Error: ") + e.what());
  }
}

void UdpDownlinkTest::ProcessCommandMessage(std::span<const std::uint8_t> datagram) {
  PostTrace("UdpDownlinkTest.ProcessCommands() - Pellix Control Command");
  // Only control commands pay for this copy; markers and traffic are judged by their leading bytes
  // alone.
  const protocol::CmdParser parser(protocol::Bytes(datagram.begin(), datagram.end()));
  if (!parser.IsValid()) {
    PostDebug("UdpDownlinkTest.ProcessCommands() - Invalid command received");
    return;
  }
  const std::int32_t key = parser.MessageKey();
  // Drops a repeat of the message handled last, such as a second ack for the same command.
  if (key == mLastCommandKey) {
    return;
  }
  if (parser.CommandID() == static_cast<std::int32_t>(PellixCmdType::Ack)) {
    PostTrace("UdpDownlinkTest.ProcessCommands() - Ack Received");
    // Each command draws its own key, so a late ack for Started does not pass for the ack of
    // Complete.
    if (key == mWaitForAckKey) {
      mAcked = true;
      PostDebug("UdpDownlinkTest.ProcessCommands() - Command acked");
    } else {
      PostDebug("UdpDownlinkTest.ProcessCommands() - Command not acked");
    }
  } else {
    PostTrace("UdpDownlinkTest.ProcessCommands() - Unkown Command: " +
              std::to_string(parser.CommandID()));
  }
  // Also set for unmatched acks and unknown commands, so an immediate repeat of those is skipped
  // as well.
  mLastCommandKey = key;
}

// The flags are tested before they are exchanged so that a datagram at full
// rate costs one load; the exchange reports each mode once, whoever classifies.
void UdpDownlinkTest::ProcessStart() {
  if (!mInStartMode.load(std::memory_order_relaxed) && !mInStartMode.exchange(true)) {
    PostDebug("UdpDownlinkTest.ProcessCommands() - Rx START");
  }
}

void UdpDownlinkTest::ProcessTraffic() {
  // Relaxed order is enough, because the count does not publish other data.
  mPacketCount.fetch_add(1, std::memory_order_relaxed);
  if (!mInTrafficMode.load(std::memory_order_relaxed) && !mInTrafficMode.exchange(true)) {
    PostDebug("UdpDownlinkTest.ProcessCommands() - Rx TRAFFIC");
  }
}

void UdpDownlinkTest::ProcessEnd() {
  if (!mInEndMode.load(std::memory_order_relaxed) && !mInEndMode.exchange(true)) {
    PostDebug("UdpDownlinkTest.ProcessCommands() - Rx END");
  }
  // Stands outside the report above, so a repeated END clears the flag too. The measurement loop
  // sees it after the receive in progress.
  mRunning = false;
}

bool UdpDownlinkTest::SendTestStartCommand() {
  PostTrace("UdpDownlinkTest.SendTestStartCommand()");
  return SendCommand("UdpDownlinkTest.SendStartCommand()", PellixCmdType::Started,
                     TestCommand::StartedContent(mActivityId));
}

bool UdpDownlinkTest::SendCompleteCommand() {
  PostTrace("UdpDownlinkTest.SendCompleteCommand()");
  // Must follow the measurement, which sets mDLPacketCount as its last step.
  return SendCommand("UdpDownlinkTest.SendCompleteCommand()", PellixCmdType::Complete,
                     TestCommand::DownlinkCompleteContent(mActivityId, mDLPacketCount));
}

// Every attempt of one command carries the key drawn here.
bool UdpDownlinkTest::SendCommand(const std::string& sender, PellixCmdType command,
                                  const protocol::Bytes& content) {
  try {
    const std::int32_t key = protocol::KeyGenerator::NewKey();
    const protocol::Bytes message = protocol::CmdBuilder::Construct(key, command, content);
    // Without this reset, the true left by the ack of Started would make the Complete command look
    // acknowledged after its first receive.
    mAcked = false;
    mWaitForAckKey = key;
    // The result of WaitForAck is not used here, since the third argument reads mAcked itself. The
    // uplink uses the last callback to send more END markers; the downlink has nothing to add and
    // gives false.
    const bool acked = RepeatUntilAcked(
        RETRY_ATTEMPTS,
        [&] {
          ClientSend(message);
          WaitForAck();
        },
        [this] { return mAcked.load(); }, [] { return false; });
    PostDebug(sender + (acked ? " - Command Sent" : " - Server did not respond to command"));
    return acked;
  } catch (const std::exception& e) {
    PostDebug(sender + " Exception: " + e.what());
    PostStatus(std::string("Send Command Error: ") + e.what());
    return false;
  }
}

bool UdpDownlinkTest::WaitForAck() {
  PostTrace("UdpDownlinkTest.WaitForAck()");
  try {
    // A receive may wait 1000 ms, longer than the 400 ms allowed here, so with a silent server the
    // loop ends after one round. Other datagrams that arrive sooner bring further rounds until the
    // ack is in or the 400 ms are over.
    const auto deadline = LocalClock::Now() + std::chrono::milliseconds(ACK_TIMEOUT);
    do {
      ClientReceive();
    } while (!mAcked && LocalClock::Now() < deadline);
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.WaitForAck() Exception: ") + e.what());
  }
  return mAcked;
}

std::string UdpDownlinkTest::ClientSend(std::span<const std::uint8_t> bytes) {
  PostTrace("UdpDownlinkTest.ClientSend()");
  // Stands outside the try block, so the handler below cannot turn the application's end into an
  // ordinary send result.
  RunningTests::ThrowIfEnding();
  // Stays the result when SendTo throws.
  std::string response = "Operation Timeout";
  try {
    if (mClient == nullptr) {
      return "Socket is not initialized";
    }
    const platform::OperationResult result =
        mClient->SendTo(bytes, mRemoteEndPoint, kOperationWait);
    response = result.Response();
    // A failed send is reported but not thrown, so the attempt still goes on to wait for an ack.
    if (result.error != platform::SocketError::Success) {
      PostStatus(std::string(platform::SocketErrorName(result.error)));
    }
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.ClientSend() Exception: ") + e.what());
  }
  return response;
}

std::string UdpDownlinkTest::ClientReceive() {
  RunningTests::ThrowIfEnding();
  if (mClient == nullptr) {
    return "Socket is not initialized";
  }
  try {
    return std::string(mClient
                           ->ReceiveFrom(mDownlinkPacketSize, kOperationWait,
                                         [this](std::span<const std::uint8_t> datagram) {
                                           ProcessCommands(datagram);
                                         })
                           .Response());
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpDownlinkTest.ClientReceive() Exception: ") + e.what());
    return "Operation Timeout";
  }
}

}  // namespace pellix::throughput
