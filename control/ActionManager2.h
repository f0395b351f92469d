#pragma once

#include <asio/ip/address.hpp>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/AddressFamily.h"
#include "platform/CancellationTokenSource.h"
#include "platform/DatagramSocket.h"
#include "platform/DeviceInformation.h"
#include "platform/Event.h"
#include "platform/HardwareIdentification.h"
#include "platform/HostName.h"
#include "platform/HostNameSource.h"
#include "platform/LinuxHostNameSource.h"
#include "platform/Task.h"
#include "platform/UdpSocket.h"
#include "platform/WiFiAdapters.h"
#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"

namespace pellix::control {

// The live control connection to the test server: registers the device in
// cycles, answers the server's commands, runs its test orders and releases the
// registration on Stop. Always held by std::shared_ptr (the test relays keep a
// weak one). Releasing it ends both loops and closes the socket; no handler or
// task of it runs afterwards.
class ActionManager2 : public std::enable_shared_from_this<ActionManager2> {
 public:
  static constexpr std::int32_t MAX_RETRIES = 4;
  static constexpr std::int32_t RX_TIMEOUT = 400;
  static constexpr std::int32_t RETRY_ATTEMPTS = 10;
  static constexpr std::int32_t ACK_TIMEOUT = 400;
  // Server ports of the two test directions.
  static constexpr std::int32_t PORT_DL = 11006;
  static constexpr std::int32_t PORT_UL = 11016;

  // Without device information the running system's is described.
  explicit ActionManager2(
      std::shared_ptr<const platform::DeviceInformation> deviceInformation = nullptr);
  ~ActionManager2();
  ActionManager2(const ActionManager2&) = delete;
  ActionManager2& operator=(const ActionManager2&) = delete;

  // Configuration; set before Start, never while running.
  void SerialNumber(const std::string& value);
  void PhoneNumber(const std::string& value);
  void DeviceName(const std::string& value);
  void IsResource(bool value);
  void HostName(std::shared_ptr<const platform::HostName> value);
  void Port(std::int32_t value);

  platform::Event<> Attached;
  platform::Event<const std::string&> CmdRecieved;
  platform::Event<const std::string&> Status;
  platform::Event<const std::string&> ConnectionStatus;
  platform::Event<const std::string&> Debug;
  platform::Event<const std::string&> Trace;
  platform::Event<const std::string&> NoAck;

  void PostAttached();
  void RaiseEvent(const std::string& Command);
  void PostStatus(const std::string& Message);
  void PostConnectionStatus(const std::string& Message);
  void PostDebug(const std::string& Message);
  void PostTrace(const std::string& Message);

  // Called once per manager. False when the socket could not be set up; no
  // task runs then.
  bool Start();
  // True when the server acknowledged the Release. Returns once the receive
  // task has completed (unless called on it); the socket is closed then.
  bool Stop();

  // Handles one datagram from the server.
  void ProcessCommands(std::span<const std::uint8_t> datagram);

  std::string ClientSend(const protocol::Bytes& Command);
  std::string ClientReceive();
  std::optional<platform::Endpoint> GetLocalIPEndPoint(std::int32_t port,
                                                       AddressFamily addressFamily);
  protocol::Bytes CreateClientInfo();
  std::int32_t GenerateKey();
  void SendAttach(std::int32_t Key);
  void SendRelease(std::int32_t Key);
  void SendAck(std::int32_t Key);
  void SendNAck(std::int32_t Key, protocol::PellixCmdType Reason);

 private:
  void ReceiveProcessTask();
  // One round of a loop; false when the loop ends.
  bool ReceiveRound();
  void ConnectProcessTask();
  bool ConnectRound();
  void ShutDownConnectTask();
  void Dispatch(std::int32_t commandId, std::int32_t key, const protocol::OptionalBytes& content);
  void ReportInvalidCommand(std::int32_t version);
  void ProcessAbort(std::int32_t Key);
  void ProcessPing(std::int32_t Key);
  void ProcessUnsupportedCommand(std::int32_t Key);
  void ProcessThroughputTest(const protocol::OptionalBytes& Content, std::int32_t Key);
  void StartThroughputTest(const protocol::OptionalBytes& Content, std::int32_t Key);
  void Test_Status(const std::string& Message);
  void Test_Debug(const std::string& Message);
  void Test_Trace(const std::string& Message);
  void Test_Complete();

  std::atomic<bool> mTestInProgress{false};
  std::atomic<std::int32_t> mLastKey{1};
  std::shared_ptr<const platform::HostName> mHostName;
  std::int32_t mPort = 0;
  std::string mDeviceName;
  bool mIsResource = false;
  std::string mPhoneNumber;
  std::string mSerialNumber;
  std::atomic<std::int32_t> mLastCommandKey{0};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1024);
  std::atomic<std::int32_t> mWaitForAckKey{0};
  std::atomic<bool> mAcked{false};
  std::unique_ptr<platform::Task> mReceiveTask;
  std::unique_ptr<platform::Task> mConnectTask;
  std::atomic<bool> mShutDownReceiveTask{false};
  std::atomic<bool> mShutDownConnectTask{false};
  // Ends the pause between registration cycles as soon as the loop is told to stop.
  platform::CancellationTokenSource mConnectPause;
  std::int32_t PACKET_SIZE = 4096;
  std::unique_ptr<platform::UdpSocket> mClient;
  std::optional<platform::Endpoint> mLocalEndPoint;
  std::optional<platform::Endpoint> mRemoteEndPoint;
  std::shared_ptr<const platform::DeviceInformation> mDeviceInformation;

  // Network diagnostics, which nothing in the agent calls. Their platform
  // sources are the running system's unless a caller hands in others.
 public:
  void WiFiAdapters(std::shared_ptr<const platform::WiFiAdapters> value);
  void HostNameSource(std::shared_ptr<const platform::HostNameSource> value);
  void HardwareIdentification(std::shared_ptr<const platform::HardwareIdentification> value);

  // Returns once the trace is posted; the probe goes on on a thread of its
  // own. Completes when the probe has ended; its failures go to Status.
  // Dropping the future waits for nothing.
  std::future<void> InitializeFirstAdapter();
  std::optional<asio::ip::address> GetIPAddress();
  // Upper-case hexadecimal digits of the hardware token, or empty.
  std::string GetId();
  void Socket_MessageReceived(const platform::DatagramSocket& sender,
                              std::span<const std::uint8_t> message);
  void SendNoAck(const std::string& Message);

 private:
  friend class ActionManager2Inspector;

  std::shared_ptr<const platform::WiFiAdapters> mWiFiAdapters =
      std::make_shared<const platform::WiFiAdapters>();
  std::shared_ptr<const platform::HostNameSource> mHostNameSource =
      std::make_shared<const platform::LinuxHostNameSource>();
  std::shared_ptr<const platform::HardwareIdentification> mHardwareIdentification =
      std::make_shared<const platform::HardwareIdentification>();
  // Written by the probe's thread.
  std::atomic<std::shared_ptr<platform::WiFiAdapter>> mWiFiAdapter;
};

}  // namespace pellix::control
