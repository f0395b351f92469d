#include "UplinkSink.h"

#include <algorithm>
#include <iterator>

#include "UdpStats.h"
#include "protocol/CmdBuilder.h"

namespace pellix::peer {

using protocol::PellixCmdType;

UplinkSink::UplinkSink(int receiveBuffer, std::uint16_t port) : mSocket(port, receiveBuffer) {
  mSocket.SetRecording(false);
  mSocket.SetScript(
      [this](PeerSocket& socket, const Datagram& datagram) { Take(socket, datagram); });
}

void UplinkSink::Take(PeerSocket& socket, const Datagram& datagram) {
  const TestDatagram read = TestDatagram::Read(datagram);
  const bool traffic = read.kind == TestDatagram::Kind::Traffic;
  {
    std::lock_guard lock(mMutex);
    mTrafficCount += traffic ? 1 : 0;
    mLatestStamp = std::max(mLatestStamp, datagram.stamp);
    if (!traffic || mRecordTraffic) {
      mDatagrams.push_back(read);
    }
  }
  if (traffic) {
    return;
  }
  mChanged.notify_all();
  if (read.kind == TestDatagram::Kind::Command && mAcks.Take(read.command)) {
    const protocol::Bytes ack =
        protocol::CmdBuilder::Construct(read.command.key, PellixCmdType::Ack, std::nullopt);
    for (int i = 0; i < mAckCopies; ++i) {
      socket.Send(ack, datagram.sender);
    }
  }
}

std::vector<TestDatagram> UplinkSink::Datagrams() const {
  std::lock_guard lock(mMutex);
  return mDatagrams;
}

std::vector<TestDatagram> UplinkSink::Filter(const std::vector<TestDatagram>& all,
                                             PellixCmdType command) {
  std::vector<TestDatagram> matching;
  std::copy_if(all.begin(), all.end(), std::back_inserter(matching), [command](const auto& d) {
    return d.kind == TestDatagram::Kind::Command &&
           d.command.command == static_cast<std::int32_t>(command);
  });
  return matching;
}

std::vector<TestDatagram> UplinkSink::Commands(PellixCmdType command) const {
  return Filter(Datagrams(), command);
}

std::size_t UplinkSink::TrafficCount() const {
  std::lock_guard lock(mMutex);
  return mTrafficCount;
}

std::chrono::system_clock::time_point UplinkSink::LatestStamp() const {
  std::lock_guard lock(mMutex);
  return mLatestStamp;
}

bool UplinkSink::WaitFor(const Predicate& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return done(mDatagrams); });
}

bool UplinkSink::WaitForCommand(PellixCmdType command, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  return WaitFor([command, count](const auto& all) { return Filter(all, command).size() >= count; },
                 timeout);
}

std::uint64_t UplinkSink::Drops() const { return UdpStats::Drops(Port()).value_or(0); }

}  // namespace pellix::peer
