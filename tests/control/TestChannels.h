#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlPeer.h"
#include "PeerSocket.h"
#include "protocol/CmdBuilder.h"

namespace pellix::control::testing {

// The server's two test ports on 127.0.0.1, fixed at 11016 (uplink) and 11006
// (downlink): both acknowledge Started and Complete; after acknowledging a
// downlink Started, the downlink port sends START markers, some TRAFFIC
// datagrams and, unless told not to, END markers.
class TestChannels {
  std::atomic<bool> mSendEnd{true};

 public:
  static constexpr int kTraffic = 20;

  TestChannels() {
    uplink.SetScript([](peer::PeerSocket& socket, const peer::Datagram& datagram) {
      AckCommand(socket, datagram);
    });
    downlink.SetScript([this](peer::PeerSocket& socket, const peer::Datagram& datagram) {
      if (AckCommand(socket, datagram) == protocol::PellixCmdType::Started) {
        // Late enough to fall into the receive phase, which begins after the Ack.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SendTraffic(socket, datagram.sender);
      }
    });
  }

  void SendEnd(bool send) { mSendEnd = send; }

  // The Started and Complete commands that reached a port.
  static std::vector<peer::ControlMessage> Commands(const std::vector<peer::Datagram>& datagrams,
                                                    protocol::PellixCmdType command) {
    std::vector<peer::ControlMessage> all;
    for (const peer::Datagram& datagram : datagrams) {
      all.push_back(peer::ControlPeer::Parse(datagram));
    }
    return peer::ControlPeer::Filter(all, command);
  }
  static std::vector<peer::ControlMessage> Commands(const peer::PeerSocket& port,
                                                    protocol::PellixCmdType command) {
    return Commands(port.Datagrams(), command);
  }

  peer::PeerSocket uplink{11016};
  peer::PeerSocket downlink{11006};

 private:
  static std::optional<protocol::PellixCmdType> AckCommand(peer::PeerSocket& socket,
                                                           const peer::Datagram& datagram) {
    const peer::ControlMessage message = peer::ControlPeer::Parse(datagram);
    const auto command = static_cast<protocol::PellixCmdType>(message.command);
    if (!message.valid || (command != protocol::PellixCmdType::Started &&
                           command != protocol::PellixCmdType::Complete)) {
      return std::nullopt;
    }
    socket.Send(
        protocol::CmdBuilder::Construct(message.key, protocol::PellixCmdType::Ack, std::nullopt),
        datagram.sender);
    return command;
  }

  void SendTraffic(peer::PeerSocket& socket, const sockaddr_in& to) {
    const auto marker = [](const std::string& text) {
      std::vector<std::uint8_t> bytes(100, 0);
      std::copy(text.begin(), text.end(), bytes.begin());
      return bytes;
    };
    const auto send = [&](const std::string& text, int count) {
      for (int i = 0; i < count; ++i) {
        socket.Send(marker(text), to);
      }
    };
    send("START", 3);
    send("TRAFFIC", kTraffic);
    send("END", mSendEnd ? 3 : 0);
  }
};

}  // namespace pellix::control::testing
