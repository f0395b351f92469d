#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellix::ui::testing {

// A fresh home with its config, data, cache and runtime folders, in force for the life of the
// object; the folders go and the variables come back afterwards.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellix-ui-XXXXXX").string();
    mRoot = mkdtemp(pattern.data());
    Point("HOME", mRoot);
    Point("XDG_CONFIG_HOME", mRoot / "config");
    Point("XDG_DATA_HOME", mRoot / "data");
    Point("XDG_CACHE_HOME", mRoot / "cache");
    Point("XDG_RUNTIME_DIR", mRoot);  // made private (0700) by mkdtemp, as Qt wants it
  }
  ~TempHome() {
    for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& Root() const { return mRoot; }

  // Points a variable elsewhere until the object goes.
  void Point(const char* variable, const std::filesystem::path& folder) {
    const char* old = std::getenv(variable);
    mSaved.emplace_back(variable, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(variable, folder.c_str(), 1);
  }

 private:
  std::filesystem::path mRoot;
  std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

}  // namespace pellix::ui::testing
