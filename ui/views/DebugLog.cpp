#include "ui/views/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/LocalClock.h"

namespace pellix::ui::views {
namespace {

namespace fs = std::filesystem;
using platform::LocalClock;

LocalClock::TimePoint ToTimePoint(const struct statx_timestamp& stamp) {
  return LocalClock::TimePoint(std::chrono::duration_cast<LocalClock::TimePoint::duration>(
      std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

// The birth time where the file system records it, else the last modification.
LocalClock::TimePoint CreationTime(const fs::path& file) {
  struct statx facts {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &facts) != 0) {
    throw std::system_error(errno, std::generic_category(), file.string());
  }
  // Asking for the birth time does not guarantee it: stx_mask tells which fields were really
  // filled in.
  return ToTimePoint((facts.stx_mask & STATX_BTIME) != 0 ? facts.stx_btime : facts.stx_mtime);
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the choice among files of equal age repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

[[noreturn]] void FailWrite(int error) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                          "The log file could not be written");
}

}  // namespace

// Lines written since the last size check.
std::int32_t DebugLog::mLogFileSizeCheckInterval = 0;
fs::path DebugLog::mLogFilename;
// The writer keeps a plain pointer to this buffer. Defined before the writer, it is destroyed
// after it at exit.
std::unique_ptr<std::filebuf> DebugLog::mFileStream;
std::unique_ptr<std::ostream> DebugLog::mStreamWriter;

// A folder of its own below the data folder: the data folder can be the config folder (when
// XDG_DATA_HOME and XDG_CONFIG_HOME name one folder), and the rotation deletes any file.
fs::path DebugLog::LocalFolder() {
  const fs::path data =
      QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
  const fs::path folder = data / "Logs";
  std::error_code ignored;
  // A failure is not reported here; in InitializeDebug, listing the missing folder then throws and
  // is caught there.
  fs::create_directories(folder, ignored);
  return folder;
}

void DebugLog::InitializeDebug() {
  try {
    const fs::path folder = LocalFolder();
    DeleteOldestFile(folder);
    mLogFilename =
        folder / ("PellixLog_" + std::to_string(LocalClock::Ticks(LocalClock::Now())) + ".txt");
    auto file = std::make_unique<std::filebuf>();
    // Unbuffered: a line that failed leaves nothing behind for the next line to write again.
    file->pubsetbuf(nullptr, 0);
    if (file->open(mLogFilename,
                   std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary) == nullptr) {
      return;
    }
    // A second Connect without Disconnect replaces the open log rather than leaking it.
    CloseDebug();
    mFileStream = std::move(file);
    mStreamWriter = std::make_unique<std::ostream>(mFileStream.get());
  } catch (const std::exception&) {
    // A log that cannot be begun leaves the agent running without one.
  }
}

void DebugLog::DeleteOldestFile(const fs::path& folder) {
  const std::vector<fs::path> files = FilesIn(folder);
  // Removes at most one file per call: with 10 files one goes and the new log makes 10 again, with
  // 9 none goes.
  if (files.size() < static_cast<std::size_t>(MAX_NUMBER_DEBUG_FILES)) {
    return;
  }
  LocalClock::TimePoint bound = LocalClock::Now();
  std::optional<fs::path> candidate;
  for (const fs::path& file : files) {
    const LocalClock::TimePoint created = CreationTime(file);
    // The bound starts at the present, so a file stamped later than now is no candidate. Among
    // equal times the first path wins.
    if (created < bound) {
      bound = created;
      candidate = file;
    }
  }
  if (candidate) {
    fs::remove(*candidate);
  }
}

void DebugLog::LogDebug(const std::string& text,
                        const std::function<void(const std::string&)>& display) {
  if (mStreamWriter == nullptr) {
    return;
  }
  try {
    // Spares a file size query per line. The count has to reach 101, so the first check comes
    // before the 102nd line and later ones follow every 101 lines.
    if (mLogFileSizeCheckInterval > LOG_FILE_CHECK_INTERVAL) {
      CheckFileSize();
      mLogFileSizeCheckInterval = 0;
    }
    // CheckFileSize may have closed the old log without being able to begin a new one.
    if (mStreamWriter == nullptr) {
      throw std::runtime_error("No log file is open");
    }
    WriteLine(LocalClock::TimeStampMilliseconds(LocalClock::Now()) + " - " + text);
    ++mLogFileSizeCheckInterval;
  } catch (const std::exception& failure) {
    if (display) {
      display("Error Writing Debug: " + text + " - " + failure.what());
    }
  }
}

void DebugLog::CheckFileSize() {
  // WriteLine flushes each line, so the size on disk includes the lines written so far. A file of
  // exactly 1000000 bytes stays in use.
  const std::uintmax_t size = fs::file_size(mLogFilename);
  if (size > static_cast<std::uintmax_t>(MAX_FILE_SIZE)) {
    WriteLine("Maximum File Size Exceeded - Log File Size: " + std::to_string(size) +
              ", MAX_FILE_SIZE: " + std::to_string(MAX_FILE_SIZE));
    CloseDebug();
    InitializeDebug();
  }
}

// One line, on disk before the call returns. A line that fails is taken back whole, so the
// file keeps only whole lines and the next line tries the file again (a full disk may have
// room by then).
void DebugLog::WriteLine(const std::string& line) {
  const std::string whole = line + "\r\n";
  const std::ostream::pos_type start = mStreamWriter->tellp();
  errno = 0;
  mStreamWriter->write(whole.data(), static_cast<std::streamsize>(whole.size()));
  mStreamWriter->flush();
  if (!*mStreamWriter || mFileStream->pubsync() != 0) {
    const int error = errno;
    TakeBack(start);
    FailWrite(error);
  }
}

void DebugLog::TakeBack(std::ostream::pos_type start) {
  mStreamWriter->clear();
  if (start == std::ostream::pos_type(-1)) {
    return;
  }
  mFileStream->pubseekpos(start, std::ios::out);
  std::error_code ignored;
  fs::resize_file(mLogFilename, static_cast<std::uintmax_t>(start), ignored);
}

void DebugLog::CloseDebug() {
  try {
    if (mStreamWriter != nullptr) {
      mStreamWriter->flush();
      // The writer goes before the buffer it points to.
      mStreamWriter.reset();
    }
    if (mFileStream != nullptr) {
      mFileStream->pubsync();
      mFileStream->close();
      mFileStream.reset();
    }
  } catch (const std::exception&) {
    // Closing never stops the caller.
  }
}

bool DebugLog::IsOpen() { return mStreamWriter != nullptr; }

// CloseDebug leaves the name in place, so a name here does not mean that a log is open; IsOpen
// tells that.
fs::path DebugLog::CurrentFile() { return mLogFilename; }

}  // namespace pellix::ui::views
