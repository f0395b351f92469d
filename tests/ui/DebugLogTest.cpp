#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "TempHome.h"
#include "ui/views/DebugLog.h"

namespace pellix::ui::views {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Whole lines with their CR LF stripped; fails the test on a bare LF.
std::vector<std::string> Lines(const fs::path& file) {
  const std::string content = Read(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "unterminated last line in " << file;
  return lines;
}

// How many of this process's descriptors have the file open.
int OpenDescriptors(const fs::path& file) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    count += fs::read_symlink(entry.path(), ignored) == file ? 1 : 0;
  }
  return count;
}

// Lets no write of this process take a file past the given size, as a full disk would: a write
// that crosses the limit is cut short there, the next one fails (EFBIG; SIGXFSZ is ignored
// meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    getrlimit(RLIMIT_FSIZE, &mSaved);
    mSavedAction = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{std::min<rlim_t>(bytes, mSaved.rlim_max), mSaved.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mSaved);
    std::signal(SIGXFSZ, mSavedAction);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit mSaved{};
  void (*mSavedAction)(int) = SIG_DFL;
};

std::vector<fs::path> Files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { DebugLog::CloseDebug(); }
  void TearDown() override { DebugLog::CloseDebug(); }

  // Files created one after another, so both birth and modification times follow the order
  // (birth times come from a coarse kernel clock).
  void CreateInOrder(const std::vector<std::string>& names) {
    const auto base = fs::file_time_type::clock::now() - 24h;
    int minute = 0;
    for (const std::string& name : names) {
      std::ofstream(mFolder / name) << name;
      fs::last_write_time(mFolder / name, base + std::chrono::minutes(minute++));
      std::this_thread::sleep_for(15ms);
    }
  }

  void Log(const std::string& text) {
    DebugLog::LogDebug(text, [this](const std::string& shown) { mShown.push_back(shown); });
  }

  // Logs past the size limit until the next size check begins a new file.
  void LogUntilRotation() {
    const fs::path file = DebugLog::CurrentFile();
    Log(std::string(1100000, 'z'));
    for (int i = 0; i <= DebugLog::LOG_FILE_CHECK_INTERVAL && DebugLog::CurrentFile() == file;
         ++i) {
      Log("filler");
    }
    ASSERT_NE(DebugLog::CurrentFile(), file);
  }

  testing::TempHome mHome;
  fs::path mFolder = DebugLog::LocalFolder();
  std::vector<std::string> mShown;
};

TEST_F(DebugLogTest, LinesAreTimeStampedAndEndWithCrLf) {
  Log("before any Connect");
  EXPECT_FALSE(DebugLog::IsOpen());
  EXPECT_TRUE(Files(mFolder).empty());

  DebugLog::InitializeDebug();
  ASSERT_TRUE(DebugLog::IsOpen());
  const fs::path file = DebugLog::CurrentFile();
  EXPECT_EQ(file.parent_path(), mFolder);
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("PellixLog_6[0-9]{17}\\.txt")))
      << file;
  Log("ThroughputTest.Start()");
  Log("Zoë – ünïcode");
  // Flushed at once: readable before the log is closed.
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamp("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} - (.*)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, stamp)) << lines[0];
  EXPECT_EQ(match[1], "ThroughputTest.Start()");
  ASSERT_TRUE(std::regex_match(lines[1], match, stamp)) << lines[1];
  EXPECT_EQ(match[1], "Zoë – ünïcode");

  DebugLog::CloseDebug();
  EXPECT_FALSE(DebugLog::IsOpen());
  Log("after Disconnect");
  EXPECT_EQ(Lines(file).size(), 2u);
  EXPECT_TRUE(mShown.empty());
}

TEST_F(DebugLogTest, TwelveFilesLoseOnlyTheEarliestCreated) {
  // Name order differs from creation order: creation decides.
  std::vector<std::string> names;
  for (int i = 12; i >= 1; --i) {
    names.push_back("PellixLog_" + std::to_string(i) + ".txt");
  }
  CreateInOrder(names);
  DebugLog::InitializeDebug();
  ASSERT_TRUE(DebugLog::IsOpen());
  const std::vector<fs::path> files = Files(mFolder);
  EXPECT_EQ(files.size(), 12u);
  EXPECT_FALSE(fs::exists(mFolder / "PellixLog_12.txt"));
  EXPECT_TRUE(fs::exists(mFolder / "PellixLog_11.txt"));
  EXPECT_TRUE(fs::exists(DebugLog::CurrentFile()));
}

TEST_F(DebugLogTest, NineFilesLoseNone) {
  std::vector<std::string> names;
  for (int i = 1; i <= 9; ++i) {
    names.push_back("PellixLog_" + std::to_string(i) + ".txt");
  }
  CreateInOrder(names);
  DebugLog::InitializeDebug();
  EXPECT_EQ(Files(mFolder).size(), 10u);
}

TEST_F(DebugLogTest, AForeignOldestFileGoesAtTen) {
  std::vector<std::string> names = {"notes.dat"};
  for (int i = 1; i <= 9; ++i) {
    names.push_back("PellixLog_" + std::to_string(i) + ".txt");
  }
  CreateInOrder(names);
  fs::create_directory(mFolder / "subfolder");  // not a file: neither counted nor deleted
  DebugLog::InitializeDebug();
  EXPECT_FALSE(fs::exists(mFolder / "notes.dat"));
  EXPECT_TRUE(fs::exists(mFolder / "subfolder"));
  EXPECT_EQ(Files(mFolder).size(), 11u);
}

TEST_F(DebugLogTest, AFullFileEndsWithTheSizeLineAndTheNextFileTakesTheLine) {
  DebugLog::InitializeDebug();
  const std::string big(20000, 'x');
  // The line counter runs across files: the first rotation comes within 101 lines.
  const fs::path first = DebugLog::CurrentFile();
  int written = 0;
  while (DebugLog::CurrentFile() == first && written < 400) {
    Log(big + std::to_string(++written));
  }
  ASSERT_NE(DebugLog::CurrentFile(), first);
  const std::vector<std::string> old = Lines(first);
  const std::uintmax_t before = fs::file_size(first) - old.back().size() - 2;
  EXPECT_GT(before, 1000000u);
  EXPECT_EQ(old.back(), "Maximum File Size Exceeded - Log File Size: " + std::to_string(before) +
                            ", MAX_FILE_SIZE: 1000000");
  const std::vector<std::string> next = Lines(DebugLog::CurrentFile());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ends_with(" - " + big + std::to_string(written)));

  // From a rotation on, the size is read before every 102nd line: 101 lines then the size line.
  const fs::path second = DebugLog::CurrentFile();
  for (int i = 0; i < 100; ++i) {
    Log(i == 0 ? std::string(1100000, 'y') : "short");
  }
  EXPECT_EQ(DebugLog::CurrentFile(), second);
  Log("the 102nd");
  EXPECT_NE(DebugLog::CurrentFile(), second);
  const std::vector<std::string> full = Lines(second);
  ASSERT_EQ(full.size(), 102u);
  EXPECT_TRUE(full[101].starts_with("Maximum File Size Exceeded - Log File Size: "));
  EXPECT_TRUE(Lines(DebugLog::CurrentFile()).at(0).ends_with(" - the 102nd"));
  EXPECT_TRUE(mShown.empty());
}

// A line that cannot be written (here cut short by the size limit, then refused) is shown, leaves
// nothing of itself in the file and is not counted; the next line tries the file again. With the
// three failed lines not counted, the size is still read before the 102nd line written since the
// rotation. A size that cannot be read fails its line as well, and every later one.
TEST_F(DebugLogTest, AFailedLineIsShownNotCountedAndTheNextLineTriesAgain) {
  DebugLog::InitializeDebug();
  LogUntilRotation();  // the counter now stands at 1, whatever came before
  const fs::path file = DebugLog::CurrentFile();
  {
    const FileSizeLimit full(fs::file_size(file) + 10);
    for (int i = 0; i < 3; ++i) {
      Log("lost");
    }
  }
  ASSERT_EQ(mShown.size(), 3u);
  for (const std::string& shown : mShown) {
    EXPECT_TRUE(shown.starts_with("Error Writing Debug: lost - ")) << shown;
    EXPECT_GT(shown.size(), std::string("Error Writing Debug: lost - ").size());
  }

  mShown.clear();
  Log(std::string(1100000, 'y'));
  for (int i = 0; i < 99; ++i) {
    Log("short");
  }
  EXPECT_TRUE(mShown.empty()) << mShown.front();
  EXPECT_EQ(DebugLog::CurrentFile(), file);
  Log("the 102nd");
  EXPECT_NE(DebugLog::CurrentFile(), file);
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 102u);
  const std::regex stamp("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} - [a-z]");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 16), stamp))
        << i << ": " << lines[i].substr(0, 40);
    EXPECT_EQ(lines[i].find("lost"), std::string::npos) << i;
  }
  EXPECT_TRUE(lines[101].starts_with("Maximum File Size Exceeded - Log File Size: "));

  mShown.clear();
  fs::remove(DebugLog::CurrentFile());
  for (int i = 0; i < 100; ++i) {
    Log("line");
  }
  EXPECT_TRUE(mShown.empty());
  Log("unreadable");
  ASSERT_EQ(mShown.size(), 1u);
  EXPECT_TRUE(mShown[0].starts_with("Error Writing Debug: unreadable - ")) << mShown[0];
  EXPECT_GT(mShown[0].size(), std::string("Error Writing Debug: unreadable - ").size());
  Log("again");
  ASSERT_EQ(mShown.size(), 2u);
  EXPECT_TRUE(mShown[1].starts_with("Error Writing Debug: again - ")) << mShown[1];
}

// Root ignores permission bits; a folder below a regular file cannot exist for anyone.
TEST_F(DebugLogTest, AFolderThatCannotBeMadeLogsNothingAndShowsNothing) {
  std::ofstream(mHome.Root() / "blocker") << "a file";
  mHome.Point("XDG_DATA_HOME", mHome.Root() / "blocker" / "data");
  DebugLog::InitializeDebug();
  EXPECT_FALSE(DebugLog::IsOpen());
  Log("dropped");
  EXPECT_TRUE(mShown.empty());
}

TEST_F(DebugLogTest, AFailedRotationShowsTheLineOnceThenDropsTexts) {
  DebugLog::InitializeDebug();
  const fs::path first = DebugLog::CurrentFile();
  std::ofstream(mHome.Root() / "blocker") << "a file";
  mHome.Point("XDG_DATA_HOME", mHome.Root() / "blocker" / "data");
  const std::string big(20000, 'x');
  for (int i = 0; i < 400 && mShown.empty(); ++i) {
    Log(big);
  }
  ASSERT_EQ(mShown.size(), 1u);
  EXPECT_EQ(mShown[0], "Error Writing Debug: " + big + " - No log file is open");
  EXPECT_FALSE(DebugLog::IsOpen());
  EXPECT_TRUE(Lines(first).back().starts_with("Maximum File Size Exceeded - Log File Size: "));
  Log("dropped");
  EXPECT_EQ(mShown.size(), 1u);
}

TEST_F(DebugLogTest, ASecondConnectClosesTheOpenLogAndBeginsAnother) {
  DebugLog::InitializeDebug();
  const fs::path first = DebugLog::CurrentFile();
  Log("one");
  EXPECT_EQ(OpenDescriptors(first), 1);
  std::this_thread::sleep_for(1ms);
  DebugLog::InitializeDebug();
  Log("two");
  ASSERT_NE(DebugLog::CurrentFile(), first);
  EXPECT_EQ(OpenDescriptors(first), 0);  // closed, not leaked
  EXPECT_EQ(OpenDescriptors(DebugLog::CurrentFile()), 1);
  EXPECT_EQ(Lines(first).size(), 1u);
  EXPECT_EQ(Lines(DebugLog::CurrentFile()).size(), 1u);
}

}  // namespace
}  // namespace pellix::ui::views
