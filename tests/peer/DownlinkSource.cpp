#include "DownlinkSource.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "protocol/ByteArrayParser.h"
#include "protocol/CmdBuilder.h"

namespace pellix::peer {

using protocol::PellixCmdType;

namespace {

bool IsLoopback(const sockaddr_in& address) {
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

bool Is(const ControlMessage& message, PellixCmdType command) {
  return message.valid && message.command == static_cast<std::int32_t>(command);
}

std::int64_t CarriedCount(const ControlMessage& complete) {
  protocol::ByteArrayParser parser(complete.content.value_or(protocol::Bytes{}));
  // Two 16-bit values precede the count, so both are read to move the parser on to it.
  parser.ReadInt16();
  parser.ReadInt16();
  return parser.ReadInt64();
}

}  // namespace

DownlinkSource::DownlinkSource(DownlinkPlan plan, int receiveBuffer, std::uint16_t port)
    : mPlan(plan), mSocket(port, receiveBuffer) {
  // Take keeps the parsed commands itself, so the socket need not store raw datagrams.
  mSocket.SetRecording(false);
  mSocket.SetScript(
      [this](PeerSocket& socket, const Datagram& datagram) { Take(socket, datagram); });
}

DownlinkSource::~DownlinkSource() {
  {
    std::lock_guard lock(mMutex);
    // Set under the mutex that Take holds when it starts the sender: either Take sees the stop and
    // starts nothing, or mSender is already assigned and gets joined below.
    mStop = true;
  }
  if (mSender.joinable()) {
    mSender.join();
  }
}

void DownlinkSource::OnComplete(CompleteHook hook) {
  std::lock_guard lock(mMutex);
  mCompleteHook = std::move(hook);
}

// Sends only to an agent on the loopback network.
void DownlinkSource::Take(PeerSocket& socket, const Datagram& datagram) {
  const ControlMessage message = ControlPeer::Parse(datagram);
  if (!message.valid || !IsLoopback(datagram.sender)) {
    return;
  }
  bool firstStarted = false;
  CompleteHook hook;
  {
    std::lock_guard lock(mMutex);
    mCommands.push_back(message);
    mAgent = datagram.sender;
    if (Is(message, PellixCmdType::Started)) {
      // The exchange clears the flag, so a repeated Started does not bring the early traffic
      // again.
      firstStarted = std::exchange(mFirstStarted, false);
    }
    // Copied so that it runs outside the lock; a hook that calls Commands() would otherwise
    // deadlock.
    hook = mCompleteHook;
  }
  mChanged.notify_all();
  if (firstStarted) {
    // Sent on the receive thread itself, so all of it goes out before the acknowledgement below.
    SendTraffic(datagram.sender, mPlan.trafficBeforeAck, 0);
  }
  if (Is(message, PellixCmdType::Complete) && hook) {
    hook(CarriedCount(message));
  }
  if (!mAcks.Take(message)) {
    return;
  }
  socket.Send(protocol::CmdBuilder::Construct(message.key, PellixCmdType::Ack, std::nullopt),
              datagram.sender);
  if (Is(message, PellixCmdType::Started)) {
    std::lock_guard lock(mMutex);
    // A second acknowledged Started, for example under a new key, must not reach the assignment:
    // assigning to a std::thread that is still joinable terminates the program.
    if (!mStop && !std::exchange(mPlanStarted, true)) {
      mSender = std::thread([this, agent = datagram.sender] { SendPlan(agent); });
    }
  }
}

void DownlinkSource::SendPlan(const sockaddr_in& agent) {
  SendMarkers(agent, "START", mPlan.startMarkers);
  mTrafficSent = SendTraffic(agent, mPlan.traffic, mPlan.rate);
  std::this_thread::sleep_for(mPlan.endDelay);
  SendMarkers(agent, "END", mPlan.endMarkers);
  // This clock counts only the CPU time of the calling thread, so the sleeps of a paced plan add
  // almost nothing.
  timespec cpu{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  mSenderCpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
  {
    std::lock_guard lock(mMutex);
    // Set last, so the traffic count and CPU time are final once WaitForPlanSent returns true.
    mPlanSent = true;
  }
  mChanged.notify_all();
}

std::vector<std::uint8_t> DownlinkSource::Bytes(const char* lead) const {
  // A plan length shorter than the lead text is raised to fit it: length 0 with START gives 5
  // bytes. Any remainder is zero.
  std::vector<std::uint8_t> bytes(std::max(mPlan.length, std::strlen(lead)), 0);
  std::memcpy(bytes.data(), lead, std::strlen(lead));
  return bytes;
}

void DownlinkSource::SendMarkers(const sockaddr_in& agent, const char* marker, int count) {
  const std::vector<std::uint8_t> bytes = Bytes(marker);
  for (int i = 0; i < count && !mStop; ++i) {
    mSocket.Send(bytes, agent);
  }
}

// Paced sends sleep until each one is due.
std::size_t DownlinkSource::SendTraffic(const sockaddr_in& agent, std::size_t count, double rate) {
  std::size_t sent = 0;
  const std::vector<std::uint8_t> one = Bytes("TRAFFIC");
  const std::size_t series = std::max<std::size_t>(mPlan.series, 1);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < series; ++i) {
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count && !mStop; i += series) {
    if (rate > 0) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(i / rate)));
    }
    const std::size_t now = std::min(series, count - i);
    for (std::size_t k = 0; k < now && one.size() >= 11; ++k) {
      const auto sequence = static_cast<std::uint32_t>(i + k);
      std::memcpy(bytes.data() + k * one.size() + 7, &sequence, sizeof sequence);
    }
    const bool went = now == 1
                          ? ::sendto(mSocket.Fd(), bytes.data(), one.size(), 0,
                                     reinterpret_cast<const sockaddr*>(&agent), sizeof agent) >= 0
                          : PeerSocket::SendSegments(mSocket.Fd(), bytes.data(), now * one.size(),
                                                     one.size(), &agent);
    sent += went ? now : 0;
  }
  return sent;
}

std::vector<ControlMessage> DownlinkSource::Commands() const {
  std::lock_guard lock(mMutex);
  return mCommands;
}

std::vector<std::int64_t> DownlinkSource::CompleteCounts() const {
  std::vector<std::int64_t> counts;
  for (const ControlMessage& message : Commands()) {
    if (Is(message, PellixCmdType::Complete)) {
      counts.push_back(CarriedCount(message));
    }
  }
  return counts;
}

bool DownlinkSource::WaitForCommand(PellixCmdType command, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] {
    // Counts every command recorded so far, so those that arrived before the call also satisfy the
    // wait.
    std::size_t seen = 0;
    for (const ControlMessage& message : mCommands) {
      seen += Is(message, command) ? 1 : 0;
    }
    return seen >= count;
  });
}

bool DownlinkSource::WaitForPlanSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [this] { return mPlanSent; });
}

std::optional<sockaddr_in> DownlinkSource::Agent() const {
  std::lock_guard lock(mMutex);
  return mAgent;
}

void DownlinkSource::SendToAgent(const std::vector<std::uint8_t>& datagram) {
  const std::optional<sockaddr_in> agent = Agent();
  if (agent) {
    mSocket.Send(datagram, *agent);
  }
}

bool DownlinkSource::SendSeriesToAgent(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  const std::optional<sockaddr_in> agent = Agent();
  if (!agent || datagrams.empty()) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  for (const std::vector<std::uint8_t>& datagram : datagrams) {
    bytes.insert(bytes.end(), datagram.begin(), datagram.end());
  }
  return PeerSocket::SendSegments(mSocket.Fd(), bytes.data(), bytes.size(),
                                  datagrams.front().size(), &*agent);
}

}  // namespace pellix::peer
