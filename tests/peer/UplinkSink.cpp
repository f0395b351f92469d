#include "UplinkSink.h"

#include <algorithm>
#include <iterator>

#include "UdpStats.h"
#include "protocol/CmdBuilder.h"

namespace pellix::peer {

using protocol::PellixCmdType;

UplinkSink::UplinkSink(int receiveBuffer, std::uint16_t port, bool coalescing)
    : mSocket(port, receiveBuffer, coalescing) {
  mSocket.SetRecording(false);
  mSocket.SetFilter([this](std::span<const std::uint8_t> bytes, Clock::time_point arrival) {
    return TakeTraffic(bytes, arrival);
  });
  mSocket.SetScript(
      [this](PeerSocket& socket, const Datagram& datagram) { Take(socket, datagram); });
}

bool UplinkSink::TakeTraffic(std::span<const std::uint8_t> bytes, Clock::time_point arrival) {
  const TestDatagram read = TestDatagram::ReadRaw(bytes, arrival);
  if (read.kind != TestDatagram::Kind::Traffic) {
    return false;
  }
  std::lock_guard lock(mMutex);
  Note(read);
  ++mTrafficCount;
  if (mRecordTraffic) {
    mDatagrams.push_back(read);
  }
  // Sequence numbers run on across runs, from 0.
  const std::uint32_t expected = mRuns.empty() ? 0 : mRuns.back().lastSequence + 1;
  const bool sameTime = !mRuns.empty() && mRuns.back().lastArrival == arrival;
  if (mRuns.empty() || read.time < mRuns.back().lastTime) {
    TrafficRun run;
    run.firstSequence = read.sequence;
    run.firstTime = read.time;
    run.firstArrival = arrival;
    run.length = read.length;
    mRuns.push_back(run);
  }
  TrafficRun& run = mRuns.back();
  run.malformed += read.length != run.length || !read.zeroFilled ? 1 : 0;
  run.sharedArrivals += sameTime ? 1 : 0;
  run.lastArrival = arrival;
  run.breaks += read.sequence != expected ? 1 : 0;
  run.backwards += read.sequence < expected ? 1 : 0;
  ++run.count;
  run.lastSequence = read.sequence;
  run.lastTime = read.time;
  return true;
}

void UplinkSink::Note(const TestDatagram& datagram) {
  mLatestArrival = std::max(mLatestArrival, datagram.arrival);
  const char letter = datagram.Letter();
  if (mShape.empty() || mShape.back().first != letter) {
    mShape.emplace_back(letter, 0);
  }
  ++mShape.back().second;
}

void UplinkSink::Take(PeerSocket& socket, const Datagram& datagram) {
  const TestDatagram read = TestDatagram::Read(datagram);
  {
    std::lock_guard lock(mMutex);
    Note(read);
    mDatagrams.push_back(read);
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

Clock::time_point UplinkSink::LatestArrival() const {
  std::lock_guard lock(mMutex);
  return mLatestArrival;
}

std::vector<TrafficRun> UplinkSink::TrafficRuns() const {
  std::lock_guard lock(mMutex);
  return mRuns;
}

std::string UplinkSink::Shape() const {
  std::lock_guard lock(mMutex);
  std::string shape;
  for (const auto& [letter, count] : mShape) {
    shape += (shape.empty() ? "" : " ") + std::string(1, letter) + std::to_string(count);
  }
  return shape;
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

bool UplinkSink::WaitFor(const Predicate& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  // The predicate runs under mMutex, so it must not call Datagrams, Commands or TrafficCount;
  // WaitForCommand uses Filter, which takes no lock.
  return mChanged.wait_for(lock, timeout, [&] { return done(mDatagrams); });
}

bool UplinkSink::WaitForCommand(PellixCmdType command, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  return WaitFor([command, count](const auto& all) { return Filter(all, command).size() >= count; },
                 timeout);
}

// 0 also stands for no socket found with this port.
std::uint64_t UplinkSink::Drops() const { return UdpStats::Drops(Port()).value_or(0); }

}  // namespace pellix::peer
