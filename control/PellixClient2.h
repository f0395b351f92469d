#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "control/ActionManager2.h"
#include "platform/Event.h"

namespace pellix::control {

// The control connection as the user interface sees it: starts and stops one
// ActionManager2 and raises its texts, and its own, with itself as sender.
// Start and Stop are called from one thread; the events come from any.
class PellixClient2 {
 public:
  using StatusEvent = platform::Event<const PellixClient2&, const std::string&>;

  static constexpr const char* PELLIX_RUNNING = "Running";
  static constexpr const char* PELLIX_STOPPED = "Stopped";
  static constexpr const char* CONNECTION_CONNECTED = "Connected";
  static constexpr const char* CONNECTION_INVALID_HOST = "Invalid Host Name";
  static constexpr const char* CONNECTION_UNABLE_TO_CONNECT = "Unable To Connect";
  static constexpr const char* CONNECTION_NOT_CONNECTED = "Not Connected";

  PellixClient2() = default;
  // Leaves the manager without a Release. Unsubscribing waits out a handler
  // still running on a manager thread, so none runs once this has returned.
  ~PellixClient2();
  PellixClient2(const PellixClient2&) = delete;
  PellixClient2& operator=(const PellixClient2&) = delete;

  const std::string& Name() const { return mName; }
  void Name(const std::string& value) { mName = value; }
  bool AutoStart() const { return mAutoStart; }
  void AutoStart(bool value) { mAutoStart = value; }
  bool IsResource() const { return mSystemResource; }
  void IsResource(bool value) { mSystemResource = value; }
  const std::string& SerialNumber() const { return mSerialNumber; }
  void SerialNumber(const std::string& value) { mSerialNumber = value; }
  const std::string& Address() const { return mAddress; }
  void Address(const std::string& value) { mAddress = value; }
  std::int32_t Port() const { return mPort; }
  void Port(std::int32_t value) { mPort = value; }
  // A manager exists: started and not yet stopped.
  bool IsRunning() const { return mActionManager != nullptr; }

  StatusEvent StatusUpdate;
  StatusEvent ConnectionUpdate;
  StatusEvent PellixUpdate;
  StatusEvent DebugUpdate;
  StatusEvent TraceUpdate;

  void PostStatus(const std::string& Message);
  void PostConnectionStatus(const std::string& Message);
  void PostPellixStatus(const std::string& Message);
  void PostDebugStatus(const std::string& Message);
  void PostTraceStatus(const std::string& Message);

  // The outcome is told through the events only.
  void Start();
  // Blocks until the manager has released the registration and stopped; no
  // text of the manager reaches the client once it has returned.
  void Stop();

 private:
  using Token = platform::Event<const std::string&>::Token;

  void ActionManager_Status(const std::string& Message);
  void ActionManager_ConnectionStatus(const std::string& Message);
  void ActionManager_Debug(const std::string& Message);
  void ActionManager_Trace(const std::string& Message);
  void Subscribe();
  void Unsubscribe();

  std::string mName;
  bool mAutoStart = false;
  bool mSystemResource = false;
  std::string mSerialNumber;
  std::string mAddress;
  std::int32_t mPort = 0;
  std::shared_ptr<ActionManager2> mActionManager;
  Token mStatusToken = 0;
  Token mConnectionStatusToken = 0;
  Token mDebugToken = 0;
  Token mTraceToken = 0;
};

}  // namespace pellix::control
