/*
 * Lays out the status page and connects it to mPellixClient. Saved settings go from mLocalSettings
 * into members, and from there to the text blocks, the client and the QR code. In the other
 * direction, the client's updates arrive in the PellixClient_ handlers, which hand the work to
 * mDispatcher; status messages end in the on-screen history, debug and trace messages in DebugLog.
 * The two buttons start and stop the client and open and close the log around it.
 */
#include "ui/views/Main.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "platform/LinuxDeviceInformation.h"
#include "platform/LocalClock.h"
#include "ui/views/DebugLog.h"
#include "ui/views/DeviceQrCode.h"
#include "ui/views/LiveView.h"

namespace pellix::ui::views {
namespace {

QLabel* NewTextBlock(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // Texts from the server side are shown as they are, never read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* NewButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Main::Main(QWidget* parent) : QWidget(parent) {
  setObjectName("Main");
  // The order matters: the labels must exist before InitializeTextBoxes fills them, and the
  // settings must be loaded before they are shown, copied to the client or put into the QR code.
  BuildLayout();
  LoadSavedSettings();
  InitializeTextBoxes();
  CopySettingsToClient();
  SubscribeClient();
  DisplayBarcode();
}

Main::~Main() {
  // Each index must match the event it was given for in SubscribeClient; a swapped pair would
  // leave a handler with a dangling page pointer.
  mPellixClient->StatusUpdate.Unsubscribe(mTokens[0]);
  mPellixClient->DebugUpdate.Unsubscribe(mTokens[1]);
  mPellixClient->TraceUpdate.Unsubscribe(mTokens[2]);
  mPellixClient->PellixUpdate.Unsubscribe(mTokens[3]);
  mPellixClient->ConnectionUpdate.Unsubscribe(mTokens[4]);
}

void Main::BuildLayout() {
  auto* page = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;
  page->addLayout(columns);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right);

  auto* title = NewTextBlock("PellixTitleTextBlock", "Pellix Client", this);
  title->setStyleSheet("font-size: 20pt; font-weight: bold;");
  left->addWidget(title);

  auto* state = new QGridLayout;
  mPellixStatusTextBlock = NewTextBlock("PellixStatusTextBlock", QString(), this);
  mAddressTextBlock = NewTextBlock("AddressTextBlock", QString(), this);
  mPortTextBlock = NewTextBlock("PortTextBlock", QString(), this);
  mConnectionStatusTextBlock = NewTextBlock("ConnectionStatusTextBlock", QString(), this);
  state->addWidget(NewTextBlock("PellixInfomationTextBlock", "Pellix Status:", this), 0, 0);
  state->addWidget(mPellixStatusTextBlock, 0, 1);
  auto* connection = NewTextBlock("ConnectionInfomationTextBlock", "Connection Information", this);
  connection->setStyleSheet("font-weight: bold;");
  state->addWidget(connection, 1, 0, 1, 2);
  state->addWidget(NewTextBlock("AddressTitleTextBlock", "Address:", this), 2, 0);
  state->addWidget(mAddressTextBlock, 2, 1);
  state->addWidget(NewTextBlock("PortTitleTextBlock", "Port:", this), 3, 0);
  state->addWidget(mPortTextBlock, 3, 1);
  state->addWidget(NewTextBlock("StatusTitleTextBlock", "Status:", this), 4, 0);
  state->addWidget(mConnectionStatusTextBlock, 4, 1);
  state->setColumnStretch(1, 1);
  left->addLayout(state);

  auto* buttons = new QHBoxLayout;
  QPushButton* connect = NewButton("ConnectButton", "Connect", this);
  QPushButton* disconnect = NewButton("DisconnectButton", "Disconnect", this);
  buttons->addWidget(connect);
  buttons->addWidget(disconnect);
  buttons->addStretch(1);
  left->addLayout(buttons);
  // The local variables connect and disconnect hide QObject's member functions of the same names,
  // so the call has to be qualified.
  QObject::connect(connect, &QPushButton::clicked, this, &Main::ConnectButton_Click);
  QObject::connect(disconnect, &QPushButton::clicked, this, &Main::DisconnectButton_Click);

  auto* history = NewTextBlock("CommandHistoryTitleTextBlock", "Command History", this);
  history->setStyleSheet("font-weight: bold;");
  left->addWidget(history);
  for (int i = 0; i < HISTORY_LINES; ++i) {
    // Index 0 holds the newest line and is named Command1TextBlock, so names run one ahead of
    // indices.
    const QByteArray name = "Command" + QByteArray::number(i + 1) + "TextBlock";
    mCommandTextBlocks[i] = NewTextBlock(name.constData(), QString(), this);
    // The history changes many times a second under load; a line never resizes the page.
    mCommandTextBlocks[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    left->addWidget(mCommandTextBlocks[i]);
  }
  left->addStretch(1);

  mBarcode = NewTextBlock("Barcode", QString(), this);
  mBarcode->setFixedSize(DeviceQrCode::SIZE, DeviceQrCode::SIZE);
  right->addWidget(mBarcode);
  auto* logo = NewTextBlock("Logo", QString(), this);
  logo->setPixmap(QPixmap(":/pellix/logo.png"));
  logo->setAlignment(Qt::AlignCenter);
  right->addWidget(logo);
  right->addStretch(1);

  // Under the rest of the page, so that everything else keeps its place.
  page->addWidget(new LiveView([this](const std::string& line) { LogDebug(line); }, this), 1);
}

void Main::LoadSavedSettings() {
  mLocalSettings.Load(mName, mAddress, mPort, mAutoStart, mSystemResource, mSerialNumber);
}

void Main::InitializeTextBoxes() {
  mPellixStatusTextBlock->setText("Not Running");
  mConnectionStatusTextBlock->setText("No Connection");
  mAddressTextBlock->setText(mAddress);
  mPortTextBlock->setText(QString::number(mPort));
  for (int i = HISTORY_LINES - 1; i >= 0; --i) {
    mCommandTextBlocks[i]->setText("-");
  }
}

// Runs before SubscribeClient in the constructor, so an update raised by one of these setters does
// not reach the page. Strings are passed as UTF-8.
void Main::CopySettingsToClient() {
  mPellixClient->Address(mAddress.toStdString());
  mPellixClient->Port(mPort);
  mPellixClient->Name(mName.toStdString());
  mPellixClient->SerialNumber(mSerialNumber.toStdString());
  mPellixClient->IsResource(mSystemResource);
  mPellixClient->AutoStart(mAutoStart);
}

// The handlers capture the page: the destructor unsubscribes them before the page goes.
void Main::SubscribeClient() {
  mTokens[0] = mPellixClient->StatusUpdate.Subscribe(
      [this](Sender sender, const std::string& m) { PellixClient_StatusUpdate(sender, m); });
  mTokens[1] = mPellixClient->DebugUpdate.Subscribe(
      [this](Sender sender, const std::string& m) { PellixClient_DebugUpdate(sender, m); });
  mTokens[2] = mPellixClient->TraceUpdate.Subscribe(
      [this](Sender sender, const std::string& m) { PellixClient_TraceUpdate(sender, m); });
  mTokens[3] = mPellixClient->PellixUpdate.Subscribe(
      [this](Sender sender, const std::string& m) { PellixClient_PellixUpdate(sender, m); });
  mTokens[4] = mPellixClient->ConnectionUpdate.Subscribe(
      [this](Sender sender, const std::string& m) { PellixClient_ConnectionUpdate(sender, m); });
}

// A code that cannot be drawn leaves the image as it was.
void Main::DisplayBarcode() {
  try {
    const platform::LinuxDeviceInformation device;
    const std::string text = DeviceQrCode::DeviceQrText(device, mSerialNumber.toStdString());
    // The text and the image are complete before setPixmap is called, so an exception from either
    // step cannot leave a half-changed label.
    mBarcode->setPixmap(QPixmap::fromImage(DeviceQrCode::DeviceQrImage(text)));
  } catch (const std::exception&) {
  }
}

// Like the handlers below, this touches no widget itself, because Qt widgets may only be used on
// the user-interface thread. The lambda captures Message by value, so the posted work does not
// depend on the sender's string still existing when it runs.
void Main::PellixClient_StatusUpdate(Sender, const std::string& Message) {
  mDispatcher.Post([this, Message] { DisplayCommand(Message); });
}

void Main::PellixClient_ConnectionUpdate(Sender, const std::string& Message) {
  mDispatcher.Post([this, Message] { mConnectionStatusTextBlock->setText(FromUtf8(Message)); });
}

void Main::PellixClient_PellixUpdate(Sender, const std::string& Message) {
  mDispatcher.Post([this, Message] { mPellixStatusTextBlock->setText(FromUtf8(Message)); });
}

// Debug and trace messages go to the same log with nothing to tell them apart; keeping two
// handlers lets each event have its own subscription.
void Main::PellixClient_DebugUpdate(Sender, const std::string& Message) {
  mDispatcher.Post([this, Message] { LogDebug(Message); });
}

void Main::PellixClient_TraceUpdate(Sender, const std::string& Message) {
  mDispatcher.Post([this, Message] { LogDebug(Message); });
}

// With no log open the text is dropped silently. If a write fails, DebugLog hands back a failure
// text, which goes to the on-screen history. DisplayCommand must not log in turn, or a full disk
// would make the two call each other without end.
void Main::LogDebug(const std::string& text) {
  DebugLog::LogDebug(text, [this](const std::string& failure) { DisplayCommand(failure); });
}

void Main::DisplayCommand(const std::string& message) {
  const std::string line =
      platform::LocalClock::TimeStamp(platform::LocalClock::Now()) + " - " + message;
  // Runs from the oldest line to the newest so that each text is copied before it is overwritten.
  // With three lines A, B, C and a new D the result is D, A, B; in the opposite order A would fill
  // every line below the first.
  for (int i = HISTORY_LINES - 1; i > 0; --i) {
    mCommandTextBlocks[i]->setText(mCommandTextBlocks[i - 1]->text());
  }
  mCommandTextBlocks[0]->setText(FromUtf8(line));
}

// Sets the label directly, without mDispatcher, so it may be called on the user-interface thread
// only. The same holds for DisplayPellixState.
void Main::DisplayConnectionState(const QString& text) {
  mConnectionStatusTextBlock->setText(text);
}

void Main::DisplayPellixState(const QString& text) { mPellixStatusTextBlock->setText(text); }

void Main::ConnectButton_Click() {
  // The log is opened first so that messages from the start of the client have a file to go to.
  // InitializeDebug swallows its standard exceptions, so a log that cannot be opened does not keep
  // the client from starting.
  DebugLog::InitializeDebug();
  mPellixClient->Start();
}

void Main::DisconnectButton_Click() {
  // Stopping comes before closing, so lines logged during Stop can still be written. Posted debug
  // work that runs only after CloseDebug finds no open log and is dropped.
  mPellixClient->Stop();
  DebugLog::CloseDebug();
}

bool Main::IsRunning() const { return mPellixClient->IsRunning(); }

}  // namespace pellix::ui::views
