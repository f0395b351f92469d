#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "EventLog.h"
#include "FakeNetworkTree.h"
#include "platform/WiFiAdapters.h"

namespace pellix::control::testing {

// A manager's Wi-Fi probe held up where it reads its adapter's state, two ways:
// the caller drops the returned future (the call must return while the probe
// waits, and the probe still reports its outcome), or the owner lets the
// manager go (it goes at once, and the probe ends without reaching it).
template <typename Manager>
void CheckHeldProbe(const std::function<std::shared_ptr<Manager>()>& make) {
  using namespace std::chrono_literals;
  for (const bool managerStays : {true, false}) {
    SCOPED_TRACE(managerStays ? "future dropped" : "manager released");
    platform::testing::FakeNetworkTree tree;
    tree.Interfaces();
    tree.Interface("wlan0", "wireless", "up", "1");
    tree.Route("wlan0", "0001A8C0", "00FFFFFF");
    tree.HoldOperstate("wlan0");
    std::shared_ptr<Manager> manager = make();
    EventLog log;
    log.ListenTo(manager->Status, "Status");
    manager->WiFiAdapters(std::make_shared<platform::WiFiAdapters>(tree.Sys(), tree.Proc()));

    std::future<void> kept;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      if (managerStays) {
        manager->InitializeFirstAdapter();
      } else {
        kept = manager->InitializeFirstAdapter();
      }
      returned = true;
    });
    for (int i = 0; i < 1000 && !returned; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(returned) << "the call waited for the held probe";
    if (!managerStays && returned) {
      const std::weak_ptr<Manager> watch = manager;
      manager.reset();
      EXPECT_TRUE(watch.expired()) << "the probe kept the manager";
    }
    const bool released = tree.ReleaseOperstate("wlan0", "up", 10s);
    caller.join();
    ASSERT_TRUE(released) << "the probe never read the adapter's state";
    if (managerStays) {
      EXPECT_TRUE(log.WaitFor("Status", "Connectivity: LocalAccess", 10s));
    } else {
      ASSERT_TRUE(kept.valid());
      EXPECT_EQ(kept.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(log.All().empty());
    }
  }
}

}  // namespace pellix::control::testing
