#pragma once

#include <asio/ip/address.hpp>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/DataWriter.h"
#include "platform/DatagramSocket.h"
#include "platform/DeviceInformation.h"
#include "platform/Event.h"
#include "platform/HardwareIdentification.h"
#include "platform/HostName.h"
#include "platform/HostNameSource.h"
#include "platform/WiFiAdapter.h"
#include "platform/WiFiAdapters.h"
#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"

namespace pellix::legacy {

// The first-generation control connection over a message socket: each Start
// connects and makes one series of Attach attempts, Stop one series of
// Release attempts; the server's commands are answered as they arrive. Always
// held by std::shared_ptr (the test relays keep a weak one). Releasing it
// closes the socket; no handler of it runs afterwards.
class ActionManager : public std::enable_shared_from_this<ActionManager> {
 public:
  static constexpr std::int32_t MAX_RETRIES = 4;
  static constexpr std::int32_t RX_TIMEOUT = 400;
  static constexpr std::int32_t PORT_DL = 11006;
  static constexpr std::int32_t PORT_UL = 11016;

  // Without device information or hardware identification the running system's are used.
  explicit ActionManager(
      std::shared_ptr<const platform::DeviceInformation> deviceInformation = nullptr,
      std::shared_ptr<const platform::HardwareIdentification> hardwareIdentification = nullptr);
  ~ActionManager();
  ActionManager(const ActionManager&) = delete;
  ActionManager& operator=(const ActionManager&) = delete;

  void HostName(std::shared_ptr<const platform::HostName> value);
  void Port(std::int32_t value);
  void DeviceName(const std::string& value);
  void IsResource(bool value);
  void PhoneNumber(const std::string& value);
  bool IsBusy() const { return mTestInProgress; }

  platform::Event<> Attached;
  platform::Event<const std::string&> CmdRecieved;
  platform::Event<const std::string&> Status;
  platform::Event<const std::string&> Debug;
  platform::Event<const std::string&> Trace;
  platform::Event<const std::string&> NoAck;

  // Connects, then one Attach series; true when the server acknowledged it.
  // Blocks its caller for the connect and the series.
  bool Start();
  // One Release series; true when the server acknowledged it.
  bool Stop();
  std::future<bool> Connect();

  void SendCommand(const protocol::Bytes& Command);
  void SendAttach(std::int32_t Key);
  void SendRelease(std::int32_t Key);
  void SendAck(std::int32_t Key);
  void SendNAck(std::int32_t Key, protocol::PellixCmdType Reason);
  void ProcessCommands(std::span<const std::uint8_t> datagram);
  void Socket_MessageReceived(const platform::DatagramSocket& sender,
                              std::span<const std::uint8_t> message);
  protocol::Bytes CreateClientInfo();
  // Throws "NO API FOR DEVICE ID PRESENT!" without a hardware token.
  static std::string GetId(const platform::HardwareIdentification& identification);
  std::int32_t GenerateKey();

  void PostStatus(const std::string& Message);
  void PostDebug(const std::string& Message);
  void PostTrace(const std::string& Message);
  void SendNoAck(const std::string& Message);
  void RaiseEvent(const std::string& Command);
  void PostAttached();

  // Network diagnostics, which nothing in the agent calls. Their platform
  // sources are the running system's unless a caller hands in others.
  void WiFiAdapters(std::shared_ptr<const platform::WiFiAdapters> value);
  void HostNameSource(std::shared_ptr<const platform::HostNameSource> value);
  // Returns once the trace is posted; the probe goes on on a thread of its
  // own. Completes when the probe has ended; its failures go to Status.
  // Dropping the future waits for nothing.
  std::future<void> InitializeFirstAdapter();
  // Throws when no address can be produced.
  asio::ip::address GetIPAddress();

 private:
  friend class ActionManagerInspector;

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
  std::atomic<std::int32_t> mLastCommandKey{0};
  std::vector<std::uint8_t> buffer;
  platform::DatagramSocket mClient;
  // One writer for every sender: a write and its store happen under this lock,
  // so each message leaves as one whole datagram.
  std::mutex mWriterLock;
  platform::DataWriter mWriter{mClient};
  std::atomic<std::int32_t> mWaitForAckKey{0};
  std::atomic<bool> mAcked{false};
  platform::DatagramSocket::MessageReceivedEvent::Token mMessageToken = 0;
  std::shared_ptr<const platform::DeviceInformation> mDeviceInformation;
  std::shared_ptr<const platform::HardwareIdentification> mHardwareIdentification;
  std::shared_ptr<const platform::WiFiAdapters> mWiFiAdapters =
      std::make_shared<const platform::WiFiAdapters>();
  std::shared_ptr<const platform::HostNameSource> mHostNameSource;
  // Written by the probe's thread.
  std::atomic<std::shared_ptr<platform::WiFiAdapter>> mWiFiAdapter;
};

}  // namespace pellix::legacy
