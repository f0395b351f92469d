#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/ActionManager.h"
#include "platform/CancellationToken.h"
#include "platform/CancellationTokenSource.h"
#include "platform/Event.h"
#include "platform/HostNameSource.h"
#include "platform/Task.h"

namespace pellix::legacy {

// The first-generation facade: one ActionManager per run, whose registration
// it repeats every 8000 ms on a loop of its own while no test runs, raising
// the texts with itself as sender. Start and Stop are called from one thread;
// the events come from any.
class PellixClient {
 public:
  using StatusEvent = platform::Event<const PellixClient&, const std::string&>;
  using ManagerFactory = std::function<std::shared_ptr<ActionManager>()>;

  static constexpr const char* PELLIX_RUNNING = "Running";
  static constexpr const char* PELLIX_STOPPED = "Stopped";
  static constexpr const char* CONNECTION_CONNECTED = "Connected";
  static constexpr const char* CONNECTION_UNABLE_TO_CONNECT = "Unable To Connect";
  static constexpr const char* CONNECTION_INVALID_HOST = "Invalid Host Name";
  static constexpr const char* CONNECTION_NOT_CONNECTED = "Not Connected";

  // Without a factory, managers describe the running system; without a host
  // name source, so does GetIpAddress.
  explicit PellixClient(ManagerFactory factory = nullptr,
                        std::shared_ptr<const platform::HostNameSource> hostNames = nullptr);
  // Ends the loops (each after its current attempt) and lets no text of a
  // manager reach the gone facade.
  ~PellixClient();
  PellixClient(const PellixClient&) = delete;
  PellixClient& operator=(const PellixClient&) = delete;

  const std::string& Address() const { return mAddress; }
  void Address(const std::string& value) { mAddress = value; }
  std::int32_t Port() const { return mPort; }
  void Port(std::int32_t value) { mPort = value; }

  StatusEvent StatusUpdate;
  StatusEvent ConnectionUpdate;
  StatusEvent PellixUpdate;
  StatusEvent DebugUpdate;
  StatusEvent TraceUpdate;

  void Start();
  // Blocks while the manager releases the registration; does not wait for the loop.
  void Stop();
  // The text of the device's first IPv4 host name, or empty.
  std::string GetIpAddress();

  void PostTraceStatus(const std::string& Message);
  void PostDebugStatus(const std::string& Message);
  void PostConnectionStatus(const std::string& Message);
  void PostPellixStatus(const std::string& Message);
  void PostStatus(const std::string& Message);

 private:
  using Token = platform::Event<const std::string&>::Token;

  // A manager's subscriptions that outlive its run: Stop leaves Debug and Trace.
  struct Subscription {
    std::weak_ptr<ActionManager> manager;
    Token status = 0;
    Token debug = 0;
    Token trace = 0;
  };

  // The loop holds its run's manager, so a Stop that drops it never leaves
  // the loop on a gone one.
  void StartConnectionAttempts(std::shared_ptr<ActionManager> manager,
                               platform::CancellationToken token);
  bool ConnectionAttempt(ActionManager& manager);
  void ActionManager_Trace(const std::string& Message);
  void ActionManager_Debug(const std::string& Message);
  void ActionManager_Status(const std::string& Message);
  void ReapLoops();

  platform::CancellationTokenSource mTokenSource;
  std::string mAddress;
  std::int32_t mPort = 0;
  std::shared_ptr<ActionManager> mActionManager;
  std::atomic<bool> mIsRunning{false};
  ManagerFactory mFactory;
  std::shared_ptr<const platform::HostNameSource> mHostNames;
  // Cuts the loops' pauses short when the facade goes.
  platform::CancellationTokenSource mDisposed;
  // The loop tasks of this run and of earlier runs that have not yet ended.
  std::vector<std::unique_ptr<platform::Task>> mLoops;
  std::vector<Subscription> mSubscriptions;
};

}  // namespace pellix::legacy
