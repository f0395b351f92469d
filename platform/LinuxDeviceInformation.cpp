/*
 * Answers each query from the running system at the time of the call, using sysfs files for the
 * firmware texts and uname for the kernel. A missing or blank text becomes "Unknown" instead of an
 * error, and the release is packed into the decimal form that the base class splits again.
 */
#include "platform/LinuxDeviceInformation.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>

namespace pellix::platform {
namespace {

const char* const kUnknown = "Unknown";

std::string ReadTrimmed(const char* path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  const auto first = text.find_first_not_of(" \t\r\n");
  // A file that cannot be opened leaves the text empty and so ends here too, like a blank first
  // line.
  if (first == std::string::npos) {
    return kUnknown;
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

utsname Uname() {
  // Zeroed first, so that a failing uname leaves empty strings, which give "Unknown" as the name
  // and "0" as the version.
  utsname names{};
  uname(&names);
  return names;
}

}  // namespace

std::string LinuxDeviceInformation::SystemManufacturer() const {
  return ReadTrimmed("/sys/class/dmi/id/sys_vendor");
}

std::string LinuxDeviceInformation::SystemProductName() const {
  return ReadTrimmed("/sys/class/dmi/id/product_name");
}

std::string LinuxDeviceInformation::OperatingSystem() const {
  const std::string name = Uname().sysname;
  return name.empty() ? kUnknown : name;
}

std::string LinuxDeviceInformation::DeviceFamilyVersion() const {
  return PackRelease(Uname().release);
}

// A run of digits counts as a part wherever it stands, so "6.1-amd64" packs as 6.1.64.0. Digits
// after the fourth part are ignored.
std::string LinuxDeviceInformation::PackRelease(const std::string& release) {
  std::uint64_t packed = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4 && i < release.size()) {
    if (std::isdigit(static_cast<unsigned char>(release[i])) == 0) {
      ++i;
      continue;
    }
    std::uint64_t part = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])) != 0) {
      // Clamping at each digit keeps the part within 16 bits and the product from overflowing:
      // 70000 ends as 65535.
      part =
          std::min<std::uint64_t>(part * 10 + static_cast<std::uint64_t>(release[i] - '0'), 0xFFFF);
      ++i;
    }
    packed = (packed << 16) | part;
    ++parts;
  }
  // Moves the parts found up to the highest positions; "6.1" needs two more shifts to become
  // 6.1.0.0.
  for (; parts < 4; ++parts) {
    packed <<= 16;
  }
  return std::to_string(packed);
}

}  // namespace pellix::platform
