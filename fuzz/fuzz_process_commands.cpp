// Feeds arbitrary datagrams to the control connection's dispatch. Replies go
// to a local sink. After every input a Ping probes that the manager still
// accepts orders whenever no test of an acknowledged order is running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "control/ActionManager2.h"
#include "platform/HostName.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace {

using namespace std::chrono_literals;
using pellix::control::ActionManager2;
using pellix::protocol::Bytes;
using pellix::protocol::CmdBuilder;
using pellix::protocol::CmdParser;
using pellix::protocol::PellixCmdType;

class Harness {
 public:
  Harness() {
    mSink = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (mSink < 0 || ::bind(mSink, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(mSink, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    mManager = std::make_shared<ActionManager2>();
    mManager->HostName(std::make_shared<const pellix::platform::HostName>("127.0.0.1"));
    mManager->Port(ntohs(address.sin_port));
    mManager->Status.Subscribe([this](const std::string& text) {
      if (text.ends_with("Test Starting")) {
        mStarting = true;
      } else if (text.ends_with("Test Finished")) {
        --mRunning;
      }
    });
    if (!mManager->Start()) {
      std::abort();
    }
  }

  // Lets running tests end and the manager go before the process tears down.
  void Close() {
    for (int i = 0; i < 600 && mRunning > 0; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(200ms);
    mManager.reset();
    ::close(mSink);
  }

  void Run(std::span<const std::uint8_t> datagram) {
    mStarting = false;
    const CmdParser parser{Bytes(datagram.begin(), datagram.end())};
    mManager->ProcessCommands(datagram);
    if (mStarting && OrderAcked(parser)) {
      ++mRunning;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
      // A fresh key each time, so no probe is ever taken for a repeat.
      std::int32_t probe = NextProbeKey();
      if (parser.IsValid() && probe == parser.MessageKey()) {
        probe = NextProbeKey();
      }
      const std::optional<std::int32_t> answer = Ping(probe);
      if (answer == static_cast<std::int32_t>(PellixCmdType::CommandNotSupported) ||
          (answer == static_cast<std::int32_t>(PellixCmdType::TestInProgress) && mRunning > 0)) {
        return;
      }
      // A test may be between its Finished text and its completion.
      std::this_thread::sleep_for(50ms);
    }
    std::abort();  // refuses orders although no test runs
  }

 private:
  bool OrderAcked(const CmdParser& order) {
    for (const CmdParser& reply : Drain()) {
      if (reply.CommandID() == static_cast<std::int32_t>(PellixCmdType::Ack) &&
          reply.MessageKey() == order.MessageKey()) {
        return true;
      }
    }
    return false;
  }

  std::int32_t NextProbeKey() {
    mProbeKey = mProbeKey % 32000 + 1;
    return mProbeKey;
  }

  std::optional<std::int32_t> Ping(std::int32_t key) {
    Drain();
    const Bytes ping = CmdBuilder::Construct(key, PellixCmdType::Ping, std::nullopt);
    mManager->ProcessCommands(ping);
    for (const CmdParser& reply : Drain()) {
      if (reply.MessageKey() == key && reply.CommandID() < 0) {
        return reply.CommandID();
      }
    }
    return std::nullopt;
  }

  // The replies sent so far; loopback delivers them before the send returns.
  std::vector<CmdParser> Drain() {
    std::vector<CmdParser> replies;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      const ssize_t size = ::recv(mSink, buffer.data(), buffer.size(), 0);
      if (size < 0) {
        return replies;
      }
      replies.emplace_back(Bytes(buffer.begin(), buffer.begin() + size));
    }
  }

  int mSink = -1;
  std::shared_ptr<ActionManager2> mManager;
  std::atomic<bool> mStarting{false};
  std::atomic<int> mRunning{0};
  std::int32_t mProbeKey = 0;
};

Harness* gHarness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gHarness = new Harness();
  std::atexit([] {
    gHarness->Close();
    delete gHarness;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gHarness->Run(std::span<const std::uint8_t>(data, size));
  return 0;
}
