#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pellix::ui::testing {

// A fresh home, config and data folder for one test; removed with the object.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellix-ui-XXXXXX").string();
    mRoot = mkdtemp(pattern.data());
    Point("HOME", mRoot);
    Point("XDG_CONFIG_HOME", mRoot / "config");
    Point("XDG_DATA_HOME", mRoot / "data");
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& Root() const { return mRoot; }

  static void Point(const char* variable, const std::filesystem::path& folder) {
    setenv(variable, folder.c_str(), 1);
  }

 private:
  std::filesystem::path mRoot;
};

}  // namespace pellix::ui::testing
