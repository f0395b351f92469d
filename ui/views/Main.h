#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/PellixClient2.h"
#include "ui/LocalSettings.h"
#include "ui/PageDispatcher.h"

class QLabel;

namespace pellix::ui::views {

// The status page: owns one client facade, starts and stops it, and shows its run state,
// connection state, a 12-line history of status texts and the device's QR code. The facade's
// events arrive on any thread; every one is posted to the user-interface thread.
class Main : public QWidget {
  Q_OBJECT

 public:
  static constexpr int HISTORY_LINES = 12;

  explicit Main(QWidget* parent = nullptr);
  // Unsubscribes first: no handler runs once that has returned, and work already posted to
  // the page is dropped with it.
  ~Main() override;

  void DisplayCommand(const std::string& message);
  void DisplayConnectionState(const QString& text);
  void DisplayPellixState(const QString& text);

  void ConnectButton_Click();
  void DisconnectButton_Click();

  bool IsRunning() const;
  control::PellixClient2& PellixClient() { return *mPellixClient; }
  PageDispatcher& Dispatcher() { return mDispatcher; }

 private:
  using Token = control::PellixClient2::StatusEvent::Token;
  using Sender = const control::PellixClient2&;

  void BuildLayout();
  void LoadSavedSettings();
  void InitializeTextBoxes();
  void CopySettingsToClient();
  void SubscribeClient();
  void DisplayBarcode();

  void PellixClient_StatusUpdate(Sender sender, const std::string& Message);
  void PellixClient_ConnectionUpdate(Sender sender, const std::string& Message);
  void PellixClient_PellixUpdate(Sender sender, const std::string& Message);
  void PellixClient_DebugUpdate(Sender sender, const std::string& Message);
  void PellixClient_TraceUpdate(Sender sender, const std::string& Message);
  void LogDebug(const std::string& text);

  LocalSettings mLocalSettings;
  QString mName = "Windows Device";
  QString mAddress = "127.0.0.1";
  QString mSerialNumber;
  std::int32_t mPort = 1234;
  bool mAutoStart = false;
  bool mSystemResource = false;
  std::unique_ptr<control::PellixClient2> mPellixClient =
      std::make_unique<control::PellixClient2>();
  std::array<Token, 5> mTokens{};
  PageDispatcher mDispatcher{*this};

  QLabel* mPellixStatusTextBlock = nullptr;
  QLabel* mAddressTextBlock = nullptr;
  QLabel* mPortTextBlock = nullptr;
  QLabel* mConnectionStatusTextBlock = nullptr;
  QLabel* mBarcode = nullptr;
  std::array<QLabel*, HISTORY_LINES> mCommandTextBlocks{};
};

}  // namespace pellix::ui::views
