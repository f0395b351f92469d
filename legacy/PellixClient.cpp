/*
 * Runs one registration loop per started session and turns its results into text events for the
 * facade's listeners. Start wires a fresh manager's events to the facade and hands the manager and
 * a cancellation token to a loop task; that loop attempts, posts the outcome and pauses until it
 * finds its token cancelled. Stop cancels the token and releases through the manager without
 * joining the loop, so a loop of an earlier run can overlap a new one. The destructor does join
 * the loops, before the members they use go away.
 */
#include "legacy/PellixClient.h"

#include <chrono>
#include <exception>

#include "platform/HostName.h"
#include "platform/LinuxHostNameSource.h"
#include "platform/LocalClock.h"

namespace pellix::legacy {
namespace {

using namespace std::chrono_literals;

// Counted from the end of an attempt: after one that takes 2000 ms, the next begins 10000 ms after
// the first began.
constexpr auto kCyclePause = 8000ms;

}  // namespace

PellixClient::PellixClient(ManagerFactory factory,
                           std::shared_ptr<const platform::HostNameSource> hostNames)
    : mFactory(factory != nullptr ? std::move(factory)
                                  : [] { return std::make_shared<ActionManager>(); }),
      mHostNames(hostNames != nullptr ? std::move(hostNames)
                                      : std::make_shared<platform::LinuxHostNameSource>()) {}

// Both cancellations are needed: mDisposed only ends the pause, while the loop's exit test looks
// at its own run's token. Clearing mLoops then joins the tasks, so no loop posts during the
// unsubscribing, and managers already gone are skipped.
PellixClient::~PellixClient() {
  mTokenSource.Cancel();
  mDisposed.Cancel();
  mLoops.clear();
  for (const Subscription& subscription : mSubscriptions) {
    if (const auto manager = subscription.manager.lock()) {
      manager->Status.Unsubscribe(subscription.status);
      manager->Debug.Unsubscribe(subscription.debug);
      manager->Trace.Unsubscribe(subscription.trace);
    }
  }
}

void PellixClient::PostTraceStatus(const std::string& Message) {
  DebugUpdate.Raise(*this, Message);
}
void PellixClient::PostDebugStatus(const std::string& Message) {
  DebugUpdate.Raise(*this, Message);
}
void PellixClient::PostConnectionStatus(const std::string& Message) {
  ConnectionUpdate.Raise(*this, Message);
}
void PellixClient::PostPellixStatus(const std::string& Message) {
  PellixUpdate.Raise(*this, Message);
}
void PellixClient::PostStatus(const std::string& Message) { StatusUpdate.Raise(*this, Message); }

void PellixClient::ActionManager_Trace(const std::string& Message) { PostTraceStatus(Message); }
void PellixClient::ActionManager_Debug(const std::string& Message) { PostTraceStatus(Message); }
void PellixClient::ActionManager_Status(const std::string& Message) { PostStatus(Message); }

void PellixClient::Start() {
  PostTraceStatus("PellixClient.Start()");
  PostPellixStatus(PELLIX_RUNNING);
  if (mIsRunning) {
    PostConnectionStatus(CONNECTION_CONNECTED);
    return;
  }
  try {
    // Built before anything else is changed, so an address that makes HostName throw leaves no new
    // manager, subscription or loop behind.
    auto host = std::make_shared<const platform::HostName>(mAddress);
    mActionManager = mFactory();
    Subscription subscription{mActionManager};
    subscription.status =
        mActionManager->Status.Subscribe([this](const std::string& m) { ActionManager_Status(m); });
    subscription.debug =
        mActionManager->Debug.Subscribe([this](const std::string& m) { ActionManager_Debug(m); });
    subscription.trace =
        mActionManager->Trace.Subscribe([this](const std::string& m) { ActionManager_Trace(m); });
    mSubscriptions.push_back(subscription);
    mActionManager->HostName(std::move(host));
    mActionManager->Port(mPort);
    // A cancelled source stays cancelled, so each run needs a fresh one; the tokens of earlier
    // loops keep their own old state.
    mTokenSource = platform::CancellationTokenSource();
    ReapLoops();
    mLoops.push_back(std::make_unique<platform::Task>(
        [this, manager = mActionManager, token = mTokenSource.Token()] {
          StartConnectionAttempts(manager, token);
        }));
    PostStatus("Pellix Client Started");
    mIsRunning = true;
  } catch (const std::exception& failure) {
    PostPellixStatus(PELLIX_STOPPED);
    PostConnectionStatus(CONNECTION_INVALID_HOST);
    PostDebugStatus(std::string("PellixClient.Start() Exception: ") + failure.what());
  }
}

void PellixClient::Stop() {
  PostTraceStatus("PellixClient.Stop()");
  if (!mIsRunning) {
    return;
  }
  mTokenSource.Cancel();
  mActionManager->Stop();
  // Each run appends one subscription, so the last is this run's. Status is dropped only after the
  // release, so the release's status texts still reach the listeners.
  Subscription& subscription = mSubscriptions.back();
  mActionManager->Status.Unsubscribe(subscription.status);
  subscription.status = 0;
  mActionManager.reset();
  PostStatus("Pellix Client Stopped");
  PostPellixStatus(PELLIX_STOPPED);
  mIsRunning = false;
}

void PellixClient::StartConnectionAttempts(std::shared_ptr<ActionManager> manager,
                                           platform::CancellationToken token) {
  try {
    PostTraceStatus("PellixClient.StartConnectionAttempts()");
    const platform::CancellationToken disposed = mDisposed.Token();
    for (;;) {
      // Checked once per cycle: a Stop 3000 ms into a pause is noticed 5000 ms later, and only
      // then is "Not Connected" posted.
      if (token.IsCancellationRequested()) {
        PostConnectionStatus(CONNECTION_NOT_CONNECTED);
        PostDebugStatus(
            "PellixClient.StartConnectionAttempts() OperationCanceledException: The operation was "
            "canceled.");
        return;
      }
      // A busy manager skips the attempt but not the pause.
      if (!manager->IsBusy()) {
        const bool connected = manager->Start();
        const std::string time = platform::LocalClock::TimeStamp(platform::LocalClock::Now());
        PostConnectionStatus((connected ? "Connected @ " : "Unable To Connect @ ") + time);
      }
      // Stop's cancellation does not cut the pause short; the facade's going does.
      disposed.WaitFor(kCyclePause);
    }
  } catch (const std::exception& failure) {
    PostDebugStatus(std::string("PellixClient.StartConnectionAttempts() Exception: ") +
                    failure.what());
    PostStatus(std::string("ERROR : ") + failure.what());
  }
}

std::string PellixClient::GetIpAddress() {
  PostTraceStatus("PellixClient.GetIpAddress()");
  std::string result;
  try {
    for (const platform::NetworkHostName& host : mHostNames->GetHostNames()) {
      // The first match ends the search, so a failure before it leaves the result empty.
      if (host.NetworkId && host.Type == platform::HostNameType::Ipv4) {
        result = host.CanonicalName;
        break;
      }
    }
  } catch (const std::exception& failure) {
    PostDebugStatus(std::string("PellixClient.GetIpAddress() Exception: ") + failure.what());
  }
  return result;
}

// Loops of earlier runs end on their own at their next cycle.
void PellixClient::ReapLoops() {
  // Only finished tasks are destroyed, so Start does not wait here for a loop that is still
  // pausing.
  std::erase_if(mLoops,
                [](const std::unique_ptr<platform::Task>& loop) { return loop->IsCompleted(); });
}

}  // namespace pellix::legacy
