/*
 * Sets up a client facade against a control peer on this machine and records the texts of its five
 * events. The client gets its managers from a factory that also stores each one in a list under a
 * mutex, so a test can look at a manager the client made for itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FixedHostNameSource.h"
#include "LegacyFixture.h"
#include "legacy/PellixClient.h"

namespace pellix::legacy::testing {

inline void Listen(EventLog& log, PellixClient& client) {
  log.ListenTo(client.StatusUpdate, "StatusUpdate");
  log.ListenTo(client.ConnectionUpdate, "ConnectionUpdate");
  log.ListenTo(client.PellixUpdate, "PellixUpdate");
  log.ListenTo(client.DebugUpdate, "DebugUpdate");
  log.ListenTo(client.TraceUpdate, "TraceUpdate");
}

// A legacy facade for a control peer on 127.0.0.1 whose managers have fixed
// device values; every manager it made is kept for the test to look at.
class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    client.Address("127.0.0.1");
    client.Port(peer.Port());
    Listen(log, client);
  }

  // Null when no manager with that index has been made yet. The lock matches the factory's,
  // because a push_back during the read could move the list.
  std::shared_ptr<ActionManager> Manager(std::size_t index) {
    std::lock_guard lock(managersMutex);
    return index < managers.size() ? managers[index] : nullptr;
  }

  // The ConnectionUpdate texts that begin with prefix.
  std::vector<std::string> Connections(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& text : log.Texts("ConnectionUpdate")) {
      if (text.rfind(prefix, 0) == 0) {
        found.push_back(text);
      }
    }
    return found;
  }

  // Checks before it looks at the deadline, so a count already reached succeeds even with a zero
  // timeout. An empty prefix counts every text.
  bool WaitForConnections(const std::string& prefix, std::size_t count,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Connections(prefix).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  peer::ControlPeer peer;
  EventLog log;
  std::mutex managersMutex;
  std::vector<std::shared_ptr<ActionManager>> managers;
  // Declared last so that it is destroyed first: its factory uses the mutex and the list, and its
  // events write to the log.
  PellixClient client{[this] {
    auto manager = std::make_shared<ActionManager>(
        std::make_shared<control::testing::FixedDeviceInformation>(),
        std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
    std::lock_guard lock(managersMutex);
    managers.push_back(manager);
    return manager;
  }};
};

}  // namespace pellix::legacy::testing
