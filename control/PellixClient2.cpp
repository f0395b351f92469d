/*
 * Turns start and stop requests into the lifetime of one ActionManager2 and passes its texts on as
 * events that name this client as sender. Start creates the manager, subscribes to it, hands it
 * the settings and starts it; Stop undoes this in reverse. A non-null mActionManager is the
 * running flag that Start, Stop and the destructor test. The settings reach the manager only in
 * Start, so a change made while running takes effect after the next Stop and Start.
 */
#include "control/PellixClient2.h"

#include <exception>

#include "platform/HostName.h"

namespace pellix::control {

PellixClient2::~PellixClient2() {
  if (mActionManager != nullptr) {
    Unsubscribe();
  }
}

void PellixClient2::PostStatus(const std::string& Message) { StatusUpdate.Raise(*this, Message); }
void PellixClient2::PostConnectionStatus(const std::string& Message) {
  ConnectionUpdate.Raise(*this, Message);
}
void PellixClient2::PostPellixStatus(const std::string& Message) {
  PellixUpdate.Raise(*this, Message);
}
void PellixClient2::PostDebugStatus(const std::string& Message) {
  DebugUpdate.Raise(*this, Message);
}
void PellixClient2::PostTraceStatus(const std::string& Message) {
  DebugUpdate.Raise(*this, Message);
}

void PellixClient2::ActionManager_Status(const std::string& Message) { PostStatus(Message); }
void PellixClient2::ActionManager_ConnectionStatus(const std::string& Message) {
  PostConnectionStatus(Message);
}
void PellixClient2::ActionManager_Debug(const std::string& Message) { PostDebugStatus(Message); }
void PellixClient2::ActionManager_Trace(const std::string& Message) { PostTraceStatus(Message); }

void PellixClient2::Start() {
  try {
    PostTraceStatus("PellixClient.Start()");
    PostPellixStatus(PELLIX_RUNNING);
    // A second Start while a manager exists only repeats the running and connected texts; the
    // manager and its settings stay untouched.
    if (mActionManager != nullptr) {
      PostConnectionStatus(CONNECTION_CONNECTED);
      return;
    }
    // Built before the manager: if this throws, mActionManager is still null and a later Start
    // tries again from the beginning.
    auto host = std::make_shared<const platform::HostName>(mAddress);
    mActionManager = std::make_shared<ActionManager2>();
    // Subscribed before the manager starts, so the texts it raises while starting already reach
    // the client's events.
    Subscribe();
    mActionManager->SerialNumber(mSerialNumber);
    mActionManager->IsResource(mSystemResource);
    mActionManager->DeviceName(mName);
    mActionManager->HostName(std::move(host));
    mActionManager->Port(mPort);
    mActionManager->Start();
    PostStatus("Pellix Client Started");
  } catch (const std::exception& failure) {
    PostPellixStatus(PELLIX_STOPPED);
    PostConnectionStatus(CONNECTION_INVALID_HOST);
    PostDebugStatus(std::string("PellixClient.Start() Exception: ") + failure.what());
  }
}

void PellixClient2::Stop() {
  PostTraceStatus("PellixClient.Stop()");
  if (mActionManager == nullptr) {
    return;
  }
  mActionManager->Stop();
  // Comes after the manager's Stop, so the texts of the release are still forwarded, and before
  // the reset, because Unsubscribe dereferences mActionManager.
  Unsubscribe();
  // Ends the manager's loops and closes its socket.
  mActionManager.reset();
  PostStatus("Pellix Client Stopped");
  PostConnectionStatus("No Connection");
  PostPellixStatus(PELLIX_STOPPED);
}

void PellixClient2::Subscribe() {
  mStatusToken =
      mActionManager->Status.Subscribe([this](const std::string& m) { ActionManager_Status(m); });
  mConnectionStatusToken = mActionManager->ConnectionStatus.Subscribe(
      [this](const std::string& m) { ActionManager_ConnectionStatus(m); });
  mDebugToken =
      mActionManager->Debug.Subscribe([this](const std::string& m) { ActionManager_Debug(m); });
  mTraceToken =
      mActionManager->Trace.Subscribe([this](const std::string& m) { ActionManager_Trace(m); });
}

void PellixClient2::Unsubscribe() {
  mActionManager->Status.Unsubscribe(mStatusToken);
  mActionManager->ConnectionStatus.Unsubscribe(mConnectionStatusToken);
  mActionManager->Debug.Unsubscribe(mDebugToken);
  mActionManager->Trace.Unsubscribe(mTraceToken);
}

}  // namespace pellix::control
