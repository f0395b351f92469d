/*
 * Builds a throwaway directory tree laid out like /sys/class/net and /proc/net, so that code
 * taking a sysfs and a procfs root can run against invented interfaces, addresses and routes. The
 * constructor writes the tables without rows; later calls add interface folders with their state
 * files, or append one row to a table. Holding an operstate works on an interface written before,
 * and releasing it is meant to follow from another thread than the one that reads.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pellix::platform::testing {

// A sysfs and procfs tree of its own in a temporary folder, removed at the end.
class FakeNetworkTree {
 public:
  FakeNetworkTree()
      : mRoot(std::filesystem::temp_directory_path() /
              ("pellix-net-" + std::to_string(::getpid()) + "-" + std::to_string(sCount++))) {
    std::filesystem::create_directories(mRoot / "proc" / "net");
    Write("proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    Write("proc/net/if_inet6", "");
    Write("proc/net/ipv6_route", "");
  }
  ~FakeNetworkTree() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);
  }
  FakeNetworkTree(const FakeNetworkTree&) = delete;
  FakeNetworkTree& operator=(const FakeNetworkTree&) = delete;

  std::filesystem::path Sys() const { return mRoot / "sys"; }
  std::filesystem::path Proc() const { return mRoot / "proc"; }

  // Gives the tree an interface folder with nothing in it; until this or the first Interface call,
  // sys/class/net does not exist.
  void Interfaces() { std::filesystem::create_directories(mRoot / "sys/class/net"); }
  // wirelessEntry: "wireless" or "phy80211"; empty for a wired interface.
  void Interface(const std::string& name, const std::string& wirelessEntry,
                 const std::string& operstate, const std::string& carrier) {
    const std::string device = "sys/class/net/" + name;
    std::filesystem::create_directories(mRoot / device);
    if (!wirelessEntry.empty()) {
      std::filesystem::create_directories(mRoot / device / wirelessEntry);
    }
    Write(device + "/operstate", operstate + "\n");
    Write(device + "/carrier", carrier + "\n");
  }
  // The interface's operstate becomes a pipe: whoever reads it waits there
  // until ReleaseOperstate.
  void HoldOperstate(const std::string& name) {
    const std::filesystem::path file = Operstate(name);
    // mkfifo fails on a path that exists, so the regular file has to go first.
    std::filesystem::remove(file);
    ::mkfifo(file.c_str(), 0600);
  }
  // Hands the waiting reader its operstate; false when no reader came in time.
  bool ReleaseOperstate(const std::string& name, const std::string& operstate,
                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int pipe = -1;
    // A non-blocking open for writing fails on a pipe that nobody has open for reading, so success
    // means that the reader has come. The open is tried before the clock is looked at, hence at
    // least once even with a timeout of zero.
    while ((pipe = ::open(Operstate(name).c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string line = operstate + "\n";
    // The close after this write gives the reader its end of file; a reader that reads to the end
    // would otherwise go on waiting.
    const bool written =
        ::write(pipe, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(pipe);
    return written;
  }
  // Destination and mask are eight hexadecimal digits with the bytes reversed, as a little-endian
  // kernel prints them: 0001A8C0 is 192.168.1.0.
  void Route(const std::string& name, const std::string& destination, const std::string& mask) {
    Append("proc/net/route",
           name + "\t" + destination + "\t00000000\t0001\t0\t0\t0\t" + mask + "\t0\t0\t0\n");
  }
  void Inet6(const std::string& name) {
    Append("proc/net/if_inet6", "fe800000000000000000000000000001 03 40 20 80 " + name + "\n");
  }
  // Thirty-two zeros with prefix length 00 are ::/0, the destination that makes the row a default
  // route.
  void DefaultRoute6(const std::string& name) {
    Append("proc/net/ipv6_route", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                      "fe800000000000000000000000000001 00000400 00000001 "
                                      "00000000 00000003 " +
                                      name + "\n");
  }

 private:
  std::filesystem::path Operstate(const std::string& name) const {
    return mRoot / "sys/class/net" / name / "operstate";
  }
  void Write(const std::string& file, const std::string& text) {
    std::ofstream(mRoot / file) << text;
  }
  void Append(const std::string& file, const std::string& text) {
    std::ofstream(mRoot / file, std::ios::app) << text;
  }

  // Together with the process id it gives each tree of a process its own folder; a plain int, so
  // trees are to be built on one thread at a time.
  static inline int sCount = 0;
  std::filesystem::path mRoot;
};

}  // namespace pellix::platform::testing
