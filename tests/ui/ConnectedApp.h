#pragma once

#include <chrono>

#include "ControlPeer.h"
#include "PeerSettings.h"
#include "ui/App.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"
#include "ui/views/Main.h"

namespace pellix::ui::testing {

// Launches the application against a test server on 127.0.0.1 and presses Connect on its status
// page: the page once the server has seen the first Attach, else null.
inline views::Main* LaunchAndConnect(App& app, peer::ControlPeer& server) {
  UseLocalServer(server.Port());
  app.OnLaunched({});
  auto* status = qobject_cast<views::Main*>(app.Shell()->FrameContent().Content());
  if (status == nullptr) {
    return nullptr;
  }
  status->ConnectButton_Click();
  return server.WaitForCount(protocol::PellixCmdType::Attach, 1, std::chrono::seconds(10))
             ? status
             : nullptr;
}

}  // namespace pellix::ui::testing
