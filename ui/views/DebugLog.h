#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace pellix::ui::views {

// The status page's rotating debug log: class-wide, used on the user-interface thread only.
class DebugLog {
 public:
  // The local folder: "Logs" in the application's local data folder (created on first use); it
  // holds nothing but log files and is never the settings' folder.
  static std::filesystem::path LocalFolder();
  // Deletes the oldest file of a full folder and begins a new log file; fails silently.
  static void InitializeDebug();
  // Writes one time-stamped line when a log is open; display shows a failure text in the status
  // page's message history.
  static void LogDebug(const std::string& text,
                       const std::function<void(const std::string&)>& display);
  static void CloseDebug();
  static bool IsOpen();
  static std::filesystem::path CurrentFile();

  static constexpr std::int32_t MAX_FILE_SIZE = 1000000;
  static constexpr std::int32_t MAX_NUMBER_DEBUG_FILES = 10;
  static constexpr std::int32_t LOG_FILE_CHECK_INTERVAL = 100;

 private:
  static void DeleteOldestFile(const std::filesystem::path& folder);
  static void CheckFileSize();
  static void WriteLine(const std::string& line);
  static void TakeBack(std::ostream::pos_type start);

  static std::int32_t mLogFileSizeCheckInterval;
  static std::filesystem::path mLogFilename;
  static std::unique_ptr<std::filebuf> mFileStream;
  static std::unique_ptr<std::ostream> mStreamWriter;
};

}  // namespace pellix::ui::views
