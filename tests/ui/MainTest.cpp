/*
 * Checks the status page: what it takes from the store, how texts raised by its client reach the
 * labels and the log, and what Connect and Disconnect do. A posted text waits in the page's
 * dispatcher until the user-interface thread runs it, so tests post, then call Drain() or
 * WaitUntil(), and only then read the labels. The log is shared by the whole process, so the
 * fixture closes it before and after each test. Tests that connect store the peer's port before
 * they build the page, which reads its settings on construction.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlPeer.h"
#include "HistoryProbe.h"
#include "PeerSettings.h"
#include "TempHome.h"
#include "UiWait.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace pellix::ui::views {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::PellixCmdType;
using ui::testing::Drain;
using ui::testing::HistoryProbe;
using ui::testing::WaitUntil;

// Binary mode keeps the CR LF line ends that the log checks look for. A file that cannot be opened
// gives an empty string, just like an empty file.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Open descriptors of this process that point into the log folder.
int OpenLogFiles() {
  const fs::path folder = DebugLog::LocalFolder();
  int count = 0;
  // Linux lists the open descriptors here as symbolic links to what they refer to. Sockets and
  // pipes have targets without a parent folder, and a link that cannot be read gives an empty
  // path, so neither is counted.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(fd.path(), ignored);
    count += target.parent_path() == folder ? 1 : 0;
  }
  return count;
}

class MainTest : public ::testing::Test {
 protected:
  void SetUp() override { DebugLog::CloseDebug(); }
  void TearDown() override { DebugLog::CloseDebug(); }

  static QString Text(const Main& page, const char* name) {
    const auto* label = page.findChild<QLabel*>(name);
    // EXPECT does not leave the function, so the null check below keeps a misspelt label name a
    // plain test failure and not a crash.
    EXPECT_NE(label, nullptr) << name;
    return label != nullptr ? label->text() : QString();
  }
  static QString HistoryLine(const Main& page, int line) {
    return Text(page, ("Command" + std::to_string(line) + "TextBlock").c_str());
  }
  // The history line without its "HH:MM:SS - " stamp.
  static QString HistoryText(const Main& page, int line) { return HistoryLine(page, line).mid(11); }
  static void Click(Main& page, const char* button) {
    page.findChild<QPushButton*>(button)->click();
  }

  ui::testing::TempHome mHome;
};

TEST_F(MainTest, ANewPageShowsTheStoredServerAndAnEmptyHistory) {
  LocalSettings store;
  store.SetText(LocalSettings::KEY_ADDRESS, "127.0.0.1");
  store.SetInt32(LocalSettings::KEY_PORT, 12000);
  Main page;
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Not Running");
  EXPECT_EQ(Text(page, "ConnectionStatusTextBlock"), "No Connection");
  EXPECT_EQ(Text(page, "AddressTextBlock"), "127.0.0.1");
  EXPECT_EQ(Text(page, "PortTextBlock"), "12000");
  EXPECT_EQ(page.PellixClient().Port(), 12000);
  for (int line = 1; line <= Main::HISTORY_LINES; ++line) {
    EXPECT_EQ(HistoryLine(page, line), "-") << line;
  }
  // The barcode is drawn even though no serial number was stored.
  EXPECT_FALSE(page.findChild<QLabel*>("Barcode")->pixmap().isNull());
}

// No MainPage is built here, so nothing seeds the store and the page's own fallbacks show. They
// differ from the seeded defaults: port 1234 and not 11005, and an empty serial number in place of
// "123456".
TEST_F(MainTest, MissingKeysFallBackToTheLoopbackServer) {
  Main page;
  EXPECT_EQ(Text(page, "AddressTextBlock"), "127.0.0.1");
  EXPECT_EQ(Text(page, "PortTextBlock"), "1234");
  EXPECT_EQ(page.PellixClient().Address(), "127.0.0.1");
  EXPECT_EQ(page.PellixClient().Name(), "Windows Device");
  EXPECT_EQ(page.PellixClient().SerialNumber(), "");
}

TEST_F(MainTest, AQrCodeThatCannotBeDrawnLeavesTheImageAsItWas) {
  // Far beyond what one QR code holds.
  LocalSettings().SetText(LocalSettings::KEY_SERIAL_NUMBER, QString(4000, 'S'));
  Main page;
  // A failed drawing must not stop the construction: the labels are still filled and the client
  // still gets the whole serial number.
  EXPECT_TRUE(page.findChild<QLabel*>("Barcode")->pixmap().isNull());
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Not Running");
  EXPECT_EQ(page.PellixClient().SerialNumber(), std::string(4000, 'S'));
}

TEST_F(MainTest, SettingsReachTheClientAsUtf8) {
  LocalSettings store;
  store.SetText(LocalSettings::KEY_NAME, QString::fromUtf8("Gerät Ünø"));
  store.SetText(LocalSettings::KEY_SERIAL_NUMBER, QString::fromUtf8("SN-ß"));
  store.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE, true);
  store.SetBoolean(LocalSettings::KEY_AUTOSTART, true);
  Main page;
  // The client holds std::string, so this compares the UTF-8 bytes, with umlauts taking two bytes
  // each.
  EXPECT_EQ(page.PellixClient().Name(), "Gerät Ünø");
  EXPECT_EQ(page.PellixClient().SerialNumber(), "SN-ß");
  EXPECT_TRUE(page.PellixClient().IsResource());
  EXPECT_TRUE(page.PellixClient().AutoStart());
}

TEST_F(MainTest, TheHistoryKeepsTheLastTwelveTextsNewestFirst) {
  Main page;
  for (int i = 1; i <= 3; ++i) {
    page.PellixClient().PostStatus("text " + std::to_string(i));
  }
  // Posted, not run: the handler never does the work itself.
  EXPECT_EQ(HistoryLine(page, 1), "-");
  Drain();
  EXPECT_EQ(HistoryText(page, 1), "text 3");
  EXPECT_EQ(HistoryText(page, 3), "text 1");
  // Unused lines hold just "-", without a stamp, so they are compared whole; cutting 11 characters
  // would leave nothing to check.
  for (int line = 4; line <= Main::HISTORY_LINES; ++line) {
    EXPECT_EQ(HistoryLine(page, line), "-") << line;
  }
  for (int i = 4; i <= 13; ++i) {
    page.PellixClient().PostStatus("text " + std::to_string(i));
  }
  Drain();
  EXPECT_EQ(HistoryText(page, 1), "text 13");
  EXPECT_EQ(HistoryText(page, 12), "text 2");
  EXPECT_TRUE(
      HistoryLine(page, 1).contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d - text 13$")));

  page.PellixClient().PostStatus("two\nlines");
  page.PellixClient().PostStatus("<b>not bold</b> &amp;");
  Drain();
  // Shown as sent: one block each, markup as its characters.
  EXPECT_EQ(HistoryText(page, 1), "<b>not bold</b> &amp;");
  EXPECT_EQ(HistoryText(page, 2), "two\nlines");
  EXPECT_EQ(HistoryText(page, 3), "text 13");
  // QLabel guesses the format by default and would render the bold tags, so every line has to be
  // set to plain text.
  for (int line = 1; line <= Main::HISTORY_LINES; ++line) {
    const auto* block =
        page.findChild<QLabel*>(("Command" + std::to_string(line) + "TextBlock").c_str());
    EXPECT_EQ(block->textFormat(), Qt::PlainText) << line;
  }
}

TEST_F(MainTest, StateTextsGoToTheirBlocks) {
  Main page;
  page.PellixClient().PostConnectionStatus("Failed to Connected");
  page.PellixClient().PostPellixStatus("Running");
  Drain();
  EXPECT_EQ(Text(page, "ConnectionStatusTextBlock"), "Failed to Connected");
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Running");
  // State texts have their own labels and must not use up a history line.
  EXPECT_EQ(HistoryLine(page, 1), "-");
}

TEST_F(MainTest, TextsFromSeveralThreadsArriveOnTheUiThreadInEachThreadsOrder) {
  Main page;
  // The log has to be open before the threads start, or the debug and trace texts would have
  // nowhere to be read back from.
  DebugLog::InitializeDebug();
  // Declared after the page so that it is destroyed first; its destructor still uses the page's
  // dispatcher.
  HistoryProbe probe(page);
  constexpr int kThreads = 4;
  constexpr int kTexts = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([&page, t] {
      for (int i = 0; i < kTexts; ++i) {
        // Thread and index make every text unique. The probe notices a status only when the top
        // line changes, so equal texts within one second would count as one.
        const std::string text = std::to_string(t) + " " + std::to_string(i);
        control::PellixClient2& client = page.PellixClient();
        client.PostStatus("status " + text);
        client.PostDebugStatus("debug " + text);
        client.TraceUpdate.Raise(client, "trace " + text);
      }
    });
  }
  // The user-interface thread keeps working while the texts come in.
  ASSERT_TRUE(WaitUntil([&] { return probe.WorkRun() == 3 * kThreads * kTexts; }));
  for (std::thread& thread : threads) {
    thread.join();
  }
  Drain();
  EXPECT_TRUE(probe.AllOnUiThread());

  // Keeps the next expected index per thread, starting at 0. Threads may interleave freely:
  // "status 2 0", "status 0 0", "status 2 1" passes, while a lost, doubled or swapped text fails
  // at once. The closing loop catches texts missing at the end of a thread's run.
  const auto check = [&](const std::vector<std::string>& texts, const std::string& kind) {
    std::map<int, int> next;
    for (const std::string& text : texts) {
      std::istringstream in(text);
      std::string word;
      int thread = -1;
      int index = -1;
      in >> word >> thread >> index;
      ASSERT_EQ(word, kind) << text;
      ASSERT_EQ(index, next[thread]++) << "thread " << thread;
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(next[t], kTexts) << kind << " of thread " << t;
    }
  };
  check(probe.Collect(), "status");
  // Debug and trace texts both go to the log.
  std::map<std::string, std::vector<std::string>> logged;
  std::istringstream lines(Read(DebugLog::CurrentFile()));
  for (std::string line; std::getline(lines, line);) {
    // getline drops the LF but leaves the CR. With 15 characters in front and one behind, a line
    // of 25 characters leaves 9, such as "debug 0 7".
    const std::string text = line.substr(15, line.size() - 16);  // stamp, " - ", CR
    logged[text.substr(0, text.find(' '))].push_back(text);
  }
  // Exactly two kinds: status texts belong to the history and must not turn up in the log.
  EXPECT_EQ(logged.size(), 2u);
  check(logged["debug"], "debug");
  check(logged["trace"], "trace");
}

TEST_F(MainTest, WorkPostedToAGonePageIsDropped) {
  DebugLog::InitializeDebug();
  // Held by pointer so that the page can be destroyed at a chosen moment, with work still waiting.
  auto page = std::make_unique<Main>();
  // Joined at once, so the text is certain to be posted before the page goes.
  std::thread([&] { page->PellixClient().PostDebugStatus("never logged"); }).join();
  page->PellixClient().PostStatus("never shown");
  page.reset();
  Drain();
  // The log is still open, so a late debug text could have been written; the empty file shows that
  // none was.
  EXPECT_EQ(Read(DebugLog::CurrentFile()), "");
}

TEST_F(MainTest, ConnectAndDisconnectAgainstTheTestServer) {
  peer::ControlPeer server;
  ui::testing::UseLocalServer(server.Port());
  Main page;
  Click(page, "ConnectButton");
  ASSERT_TRUE(DebugLog::IsOpen());
  // Kept while the log is open, so that the same file can be read again after Disconnect has
  // closed it.
  const fs::path log = DebugLog::CurrentFile();
  EXPECT_EQ(log.parent_path(), DebugLog::LocalFolder());
  EXPECT_TRUE(page.IsRunning());
  ASSERT_TRUE(WaitUntil([&] { return Text(page, "ConnectionStatusTextBlock") == "Connected"; }));
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Running");
  EXPECT_EQ(HistoryText(page, 1), "Pellix Client Started");
  // Read while the log is still open, so its lines must reach the file without waiting for the
  // close.
  const std::string started = Read(log);
  EXPECT_NE(started.find(" - PellixClient.Start()\r\n"), std::string::npos) << started;
  EXPECT_NE(started.find(" - ActionManager2.Start()\r\n"), std::string::npos) << started;

  Click(page, "DisconnectButton");
  EXPECT_FALSE(page.IsRunning());
  EXPECT_FALSE(DebugLog::IsOpen());
  // Checked without waiting: the Release must have reached the server by the time the click
  // returns.
  EXPECT_FALSE(server.Messages(PellixCmdType::Release).empty());
  Drain();
  // The stop's texts come after the log was closed: its status texts still show.
  const std::string stopped = Read(log);
  EXPECT_EQ(stopped.find("PellixClient.Stop()"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("ActionManager2.Stop()"), std::string::npos) << stopped;
  EXPECT_EQ(HistoryText(page, 1), "Pellix Client Stopped");
  EXPECT_EQ(Text(page, "ConnectionStatusTextBlock"), "No Connection");
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Stopped");
}

TEST_F(MainTest, ASecondConnectBeginsANewLogAndClosesTheFirst) {
  peer::ControlPeer server;
  ui::testing::UseLocalServer(server.Port());
  Main page;
  Click(page, "ConnectButton");
  const fs::path first = DebugLog::CurrentFile();
  ASSERT_TRUE(WaitUntil([&] { return Text(page, "ConnectionStatusTextBlock") == "Connected"; }));
  std::this_thread::sleep_for(2ms);  // a new tick count, so a new name
  Click(page, "ConnectButton");
  const fs::path second = DebugLog::CurrentFile();
  EXPECT_NE(first, second);
  // A changed file name alone would not show that the first log was closed; the count of open
  // descriptors does.
  EXPECT_EQ(OpenLogFiles(), 1);
  Drain();
  // The second Start only reports the state again: one registration.
  EXPECT_NE(Read(second).find("PellixClient.Start()"), std::string::npos);
  EXPECT_EQ(Text(page, "ConnectionStatusTextBlock"), "Connected");
  Click(page, "DisconnectButton");
  EXPECT_EQ(OpenLogFiles(), 0);
  // Two connects and one disconnect give a single Release, as the second click did not register
  // again.
  EXPECT_EQ(server.Messages(PellixCmdType::Release).size(), 1u);
}

TEST_F(MainTest, DisconnectBeforeConnectOnlyTracesAndLogsNothing) {
  std::vector<std::string> traced;
  Main page;
  // Subscribes to the client directly, because no log is open to show the text. The handler has
  // run by the time the click returns, before Drain(). The list is declared ahead of the page, so
  // it outlives the handler that fills it.
  page.PellixClient().DebugUpdate.Subscribe(
      [&traced](const control::PellixClient2&, const std::string& text) {
        traced.push_back(text);
      });
  Click(page, "DisconnectButton");
  // Stop ran: with no connection it only traces itself.
  EXPECT_EQ(traced, std::vector<std::string>{"PellixClient.Stop()"});
  Drain();
  EXPECT_FALSE(DebugLog::IsOpen());
  EXPECT_EQ(HistoryLine(page, 1), "-");
  // The state stays "Not Running"; "Stopped" appears only after a client that was running has been
  // stopped.
  EXPECT_EQ(Text(page, "PellixStatusTextBlock"), "Not Running");
}

}  // namespace
}  // namespace pellix::ui::views
