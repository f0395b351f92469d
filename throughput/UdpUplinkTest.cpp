#include "throughput/UdpUplinkTest.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/LocalClock.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"
#include "protocol/KeyGenerator.h"
#include "protocol/PellixCmdType.h"
#include "throughput/AckAttempts.h"
#include "throughput/DatagramBytes.h"
#include "throughput/EndMarkerPacket.h"
#include "throughput/RunningTests.h"
#include "throughput/StartMarkerPacket.h"
#include "throughput/TestCommand.h"
#include "throughput/TestEndpoint.h"
#include "throughput/TrafficPacket.h"
#include "throughput/WrappingInt32.h"

namespace pellix::throughput {

using namespace std::chrono_literals;
using protocol::PellixCmdType;

namespace {

constexpr std::chrono::milliseconds kOperationWait = 1000ms;
constexpr const char* kMeasurement = "UdpUplinkTest2.PerformUplinkThroughputMeasurement()";

std::string Text(const char* prefix, const char* suffix) { return std::string(prefix) + suffix; }

}  // namespace

UdpUplinkTest::UdpUplinkTest() { PostTrace("UdpUplinkTest2()"); }

// Catches nothing: an exception from the socket or the endpoint reaches
// ThroughputTest::StartUdpTest, which reports it and returns false.
void UdpUplinkTest::Start() {
  PostTrace("UdpUplinkTest2.Start()");
  mClient = std::make_unique<platform::UdpSocket>();
  mRemoteEndPoint = TestEndpoint::Remote(mHostName, mPortUL);
  mLocalEndPoint = GetLocalIPEndPoint(mPortUL, AF_INET);
  // The captured pointer keeps the test alive after ThroughputTest has dropped its own.
  mTask = std::make_unique<platform::Task>(
      [self = shared_from_this(), token = mTokenSource.Token(),
       entry = std::make_shared<const RunningTests::Entry>()]() mutable {
        if (!token.IsCancellationRequested()) {
          self->Test();
        }
        // Nothing of the test may be left once its entry goes.
        self.reset();
      });
}

void UdpUplinkTest::Abort() {
  PostTrace("UdpUplinkTest2.Abort()");
  // The token is read once, as the task begins, so a test already under way runs on.
  mTokenSource.Cancel();
}

std::optional<platform::Endpoint> UdpUplinkTest::GetLocalIPEndPoint(std::int32_t port,
                                                                    int addressFamily) {
  PostTrace("UdpUplinkTest2.GetLocalIPEndPoint()");
  return TestEndpoint::Any(port, addressFamily);
}

// The ordered packet size includes the UDP header, while the bytes handed to the socket do not, so
// the header is taken off. The result must be at least 19 for the TRAFFIC fields to fit.
std::int32_t UdpUplinkTest::DatagramLength() const {
  return WrappingAdd(mUplinkPacketSize, -UDP_HEADER_SIZE);
}

void UdpUplinkTest::Test() {
  PostTrace("UdpUplinkTest.Test()");
  mListing.Begin(ThroughputDirection::Uplink, mUplinkTrafficMode, mDuration, DatagramLength());
  try {
    const std::int32_t buffer = WrappingMultiply(mUplinkPacketSize, 1000);
    mClient->SetReceiveBufferSize(buffer);
    mClient->SetSendBufferSize(buffer);
    mClient->UseOffload();
    // Not checked: whatever the connect did, only the server's datagrams are taken in.
    static_cast<void>(mClient->Connect(mRemoteEndPoint));
    PostDebug("UdpUplinkTest2.Test() - Connected to server");
    if (SendStartCommand()) {
      PostDebug("UdpUplinkTest2.Test() - Test starting");
      mListing.Traffic(mSentPacketCount);
      PerformUplinkThroughputMeasurement();
      mListing.Completing(mSentPacketCount.load(std::memory_order_relaxed));
      PostDebug(SendCompleteCommand()
                    ? "UdpUplinkTest2.Test() - Server has acknowledged test complete"
                    : "UdpUplinkTest2.Test() - Server failed to acknowledged test complete");
    } else {
      PostDebug("UdpUplinkTest2.Test() - Test failed to start");
      PostStatus("UDP Uplink Test Failed To Start");
    }
  } catch (const RunningTests::Ended& e) {
    PostDebug(std::string("UdpUplinkTest2.Test() TaskCanceledException: ") + e.what());
    PostStatus("UDP Uplink Test Aborted");
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpUplinkTest2.Test() Exception: ") + e.what());
    PostStatus(std::string("UDP Uplink Test Error : ") + e.what());
  }
  mClient->Close();
  mListing.Finish();
  PostComplete(0);
}

void UdpUplinkTest::PerformUplinkThroughputMeasurement() {
  PostTrace(kMeasurement);
  try {
    TrafficPacket traffic(DatagramLength(), SeriesLimit());
    mSentPacketCount.store(0, std::memory_order_relaxed);
    const float factor = 10000000.0F / static_cast<float>(platform::Stopwatch::Frequency());
    switch (mUplinkTrafficMode) {
      case ThroughputRate::Maximum:
        SendMaximum(traffic, factor);
        break;
      case ThroughputRate::Fixed:
        SendFixed(traffic, factor);
        break;
      case ThroughputRate::Burst:
        SendBursts(traffic, factor);
        break;
      default:
        PostDebug(Text(kMeasurement, " - Throughput Complete"));
        break;
    }
  } catch (const std::exception& e) {
    PostDebug(Text(kMeasurement, " - Exception: ") + e.what());
    PostStatus(std::string("An Error Occured Sending 'Traffic' Packet : ") + e.what());
  }
}

void UdpUplinkTest::SendMaximum(TrafficPacket& traffic, float factor) {
  PostDebug(Text(kMeasurement, " - UDP Blast"));
  SendStartPacket(100);
  PostDebug(Text(kMeasurement, " - Tx TRAFFIC"));
  const std::int64_t limit = WrappingMultiply(mDuration, 1000);
  platform::Stopwatch watch = platform::Stopwatch::StartNew();
  // The first datagram goes alone: a loop that ends after it sends just that one.
  SendTraffic(traffic, 1, watch, factor);
  while (watch.ElapsedMilliseconds() < limit) {
    SendTraffic(traffic, SeriesLimit(), watch, factor);
  }
  watch.Stop();
  SendEndPacket(50);
  PostDebug(Text(kMeasurement, " - Throughput Complete"));
}

// Polls the stopwatch without sleeping; the send's own time adds to the spacing.
void UdpUplinkTest::SendFixed(TrafficPacket& traffic, float factor) {
  PostDebug(Text(kMeasurement, " - UDP Fixed Data Rate"));
  SendStartPacket(100);
  PostDebug(Text(kMeasurement, " - Tx TRAFFIC"));
  const std::int64_t limit = WrappingMultiply(mDuration, 1000);
  platform::Stopwatch watch = platform::Stopwatch::StartNew();
  std::int64_t next = watch.ElapsedMilliseconds() + mUplinkInterval;
  do {
    RunningTests::ThrowIfEnding();
    if (watch.ElapsedMilliseconds() >= next) {
      SendTraffic(traffic, 1, watch, factor);
      next = watch.ElapsedMilliseconds() + mUplinkInterval;
    }
  } while (watch.ElapsedMilliseconds() < limit);
  watch.Stop();
  SendEndPacket(50);
  PostDebug(Text(kMeasurement, " - Throughput Complete"));
}

// The cycle is B x R milliseconds, burst included, so ratios 0 and 1 leave no pause.
void UdpUplinkTest::SendBursts(TrafficPacket& traffic, float factor) {
  PostDebug(Text(kMeasurement, " - UDP Burst Mode"));
  const auto burst = static_cast<std::int32_t>(mUplinkBurstDuration);
  const std::int64_t cycle =
      WrappingMultiply(burst, static_cast<std::int32_t>(mUplinkTrafficToPauseRatio));
  std::int32_t bursts = 0;
  switch (burst) {
    case 100:
      bursts = WrappingMultiply(mDuration, 10);
      break;
    case 200:
      bursts = WrappingMultiply(mDuration, 5);
      break;
    case 500:
      bursts = WrappingMultiply(mDuration, 2);
      break;
    case 1000:
      bursts = mDuration;
      break;
    default:
      return;
  }
  SendStartPacket(100);
  PostDebug(Text(kMeasurement, " - Tx TRAFFIC"));
  for (std::int32_t i = 0; i < bursts; ++i) {
    platform::Stopwatch watch = platform::Stopwatch::StartNew();
    if (watch.ElapsedMilliseconds() <= burst) {
      do {
        SendTraffic(traffic, SeriesLimit(), watch, factor);
      } while (watch.ElapsedMilliseconds() <= burst);
    }
    while (watch.ElapsedMilliseconds() <= cycle) {
      RunningTests::ThrowIfEnding();
    }
    watch.Stop();
  }
  SendEndPacket(50);
  PostDebug(Text(kMeasurement, " - Throughput Complete"));
}

// Each datagram's time is read as it is written; every one handed over is
// counted, whether or not its send completed.
void UdpUplinkTest::SendTraffic(TrafficPacket& traffic, std::size_t count,
                                const platform::Stopwatch& watch, float factor) {
  // The only writer: a plain load and store, no locked add.
  const std::int64_t sent = mSentPacketCount.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    const auto sequence = static_cast<std::uint32_t>(sent + static_cast<std::int64_t>(i));
    const auto time = static_cast<std::int64_t>(static_cast<float>(watch.ElapsedTicks()) * factor);
    traffic.Stamp(i, sequence, time);
  }
  ClientSendSeries(traffic.Bytes(count), traffic.Length());
  mSentPacketCount.store(sent + static_cast<std::int64_t>(count), std::memory_order_relaxed);
}

std::size_t UdpUplinkTest::SeriesLimit() const {
  const std::int32_t length = DatagramLength();
  return mClient == nullptr || length <= 0 ? 1
                                           : mClient->SeriesLimit(static_cast<std::size_t>(length));
}

void UdpUplinkTest::SendStartPacket(std::int32_t count) {
  PostTrace("UdpUplinkTest2.SendStartPacket()");
  // An exception is reported and kept here, so the traffic loop still follows.
  try {
    SendMarkers("UdpUplinkTest2.SendStartPacket()", " - Tx START",
                StartMarkerPacket::Build(DatagramLength()), count);
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpUplinkTest2.SendStartPacket() - Exception: ") + e.what());
    PostStatus(std::string("An Error Occured Sending 'Start' Packet : ") + e.what());
  }
}

void UdpUplinkTest::SendEndPacket(std::int32_t count) {
  PostTrace("UdpUplinkTest2.SendEndPacket()");
  try {
    SendMarkers("UdpUplinkTest2.SendEndPacket()", " - Tx END",
                EndMarkerPacket::Build(DatagramLength()), count);
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpUplinkTest2.SendEndPacket() - Exception: ") + e.what());
    PostStatus(std::string("An Error Occured Sending 'End' Packet : ") + e.what());
  }
}

void UdpUplinkTest::SendMarkers(const char* sender, const char* kind, const protocol::Bytes& marker,
                                std::int32_t count) {
  PostDebug(Text(sender, kind));
  if (count <= 0) {
    return;
  }
  const auto total = static_cast<std::size_t>(count);
  const protocol::Bytes series = Repeated(marker, std::min(total, SeriesLimit()));
  for (std::size_t sent = 0; sent < total;) {
    const std::size_t now = std::min(total - sent, SeriesLimit());
    ClientSendSeries(std::span(series).first(now * marker.size()), marker.size());
    sent += now;
  }
}

bool UdpUplinkTest::SendStartCommand() {
  PostTrace("UdpUplinkTest2.SendStartCommand()");
  // The false keeps END markers out of the attempts, since no traffic has been sent yet.
  return SendCommand("UdpUplinkTest2.SendStartCommand()", PellixCmdType::Started,
                     TestCommand::StartedContent(mActivityId), false);
}

bool UdpUplinkTest::SendCompleteCommand() {
  PostTrace("UdpUplinkTest2.SendCompleteCommand()");
  return SendCommand("UdpUplinkTest2.SendCompleteCommand()", PellixCmdType::Complete,
                     TestCommand::UplinkCompleteContent(
                         mActivityId, mSentPacketCount.load(std::memory_order_relaxed)),
                     true);
}

// Every attempt of one command carries the key drawn here.
bool UdpUplinkTest::SendCommand(const std::string& sender, PellixCmdType command,
                                const protocol::Bytes& content, bool endPackets) {
  try {
    const std::int32_t key = protocol::KeyGenerator::NewKey();
    const protocol::Bytes message = protocol::CmdBuilder::Construct(key, command, content);
    // Cleared before the first attempt, or the ack of Started would still count for Complete.
    mAcked = false;
    mWaitForAckKey = key;
    const bool acked = RepeatUntilAcked(
        RETRY_ATTEMPTS,
        [&] {
          ClientSend(message);
          WaitForAck();
        },
        [this] { return mAcked.load(); },
        [&] {
          if (!endPackets) {
            return false;
          }
          // Only the Complete command gets here: four more END markers go out for a server that
          // missed the earlier ones.
          SendEndPacket(4);
          return mAcked.load();
        });
    PostDebug(sender + (acked ? " - Command Sent" : " - Server did not respond to command"));
    return acked;
  } catch (const std::exception& e) {
    PostDebug(sender + " Exception: " + e.what());
    PostStatus(std::string("Send Command Error: ") + e.what());
    return false;
  }
}

// Receives at least once, as the deadline is tested afterwards. It has no handler of its own, so
// an exception passes up to the caller.
bool UdpUplinkTest::WaitForAck() {
  PostTrace("UdpUplinkTest.WaitForAck()");
  const auto deadline = platform::LocalClock::Now() + std::chrono::milliseconds(ACK_TIMEOUT);
  do {
    ClientReceive();
  } while (!mAcked && platform::LocalClock::Now() < deadline);
  return mAcked;
}

std::string_view UdpUplinkTest::ClientSend(std::span<const std::uint8_t> bytes) {
  RunningTests::ThrowIfEnding();
  if (mClient == nullptr) {
    return "Socket is not initialized";
  }
  const platform::OperationResult result = mClient->SendTo(bytes, mRemoteEndPoint, kOperationWait);
  if (result.error != platform::SocketError::Success) {
    PostStatus(std::string(platform::SocketErrorName(result.error)));
  }
  return result.Response();
}

void UdpUplinkTest::ClientSendSeries(std::span<const std::uint8_t> bytes, std::size_t size) {
  if (bytes.size() == size) {
    ClientSend(bytes);
    return;
  }
  RunningTests::ThrowIfEnding();
  mClient->SendSeries(bytes, size, mRemoteEndPoint, kOperationWait,
                      [this](platform::SocketError error) {
                        PostStatus(std::string(platform::SocketErrorName(error)));
                      });
}

std::string_view UdpUplinkTest::ClientReceive() {
  RunningTests::ThrowIfEnding();
  if (mClient == nullptr) {
    return "Socket is not initialized";
  }
  return mClient
      ->ReceiveFrom(mUplinkPacketSize, kOperationWait,
                    [this](std::span<const std::uint8_t> datagram) { ProcessCommands(datagram); })
      .Response();
}

// Each datagram goes straight to the command parser without a look at its lead, because the client
// is the one that sends markers and traffic here and awaits only acks.
void UdpUplinkTest::ProcessCommands(std::span<const std::uint8_t> datagram) {
  PostTrace("UdpUplinkTest.ProcessCommands()");
  try {
    const protocol::CmdParser parser(protocol::Bytes(datagram.begin(), datagram.end()));
    if (!parser.IsValid()) {
      PostDebug("UdpUplinkTest.ProcessCommands() - Invalid command received");
      return;
    }
    const std::int32_t key = parser.MessageKey();
    // A repeated copy of the ack accepted last is dropped without a report.
    if (key == mLastCommandKey) {
      return;
    }
    if (parser.CommandID() != static_cast<std::int32_t>(PellixCmdType::Ack)) {
      PostTrace("UdpUplinkTest.ProcessCommands() - Unkown Command: " +
                std::to_string(parser.CommandID()));
      return;
    }
    PostTrace("UdpUplinkTest.ProcessCommands() - Ack Received");
    if (key == mWaitForAckKey) {
      mAcked = true;
      // Set only for a matching ack. Unmatched acks and unknown commands leave it alone, so their
      // repeats are examined and reported again, unlike on the downlink.
      mLastCommandKey = key;
      PostDebug("UdpUplinkTest.ProcessCommands() - Command acked");
    } else {
      PostDebug("UdpUplinkTest.ProcessCommands() - Command not acked");
    }
  } catch (const std::exception& e) {
    PostDebug(std::string("UdpUplinkTest.ProcessCommands() - Exception: ") + e.what());
    PostStatus(std::string("Process Command Error: ") + e.what());
  }
}

}  // namespace pellix::throughput
