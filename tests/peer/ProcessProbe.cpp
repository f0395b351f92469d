/*
 * Measures the process's threads, open descriptors and resident memory by reading its entries
 * under /proc/self.
 */
#include "ProcessProbe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pellix::peer {
namespace {

std::size_t Entries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

}  // namespace

std::size_t ProcessProbe::Threads() { return Entries("/proc/self/task"); }

// Includes the descriptor that the directory iteration itself holds open, which cancels out when
// two readings are compared.
std::size_t ProcessProbe::FileDescriptors() { return Entries("/proc/self/fd"); }

std::size_t ProcessProbe::ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  // statm counts pages: 1000 pages of 4096 bytes give 4096000.
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace pellix::peer
