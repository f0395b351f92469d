#include "IsolatedNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace pellix::peer {
namespace {

std::atomic<bool> gEntered{false};
std::atomic<bool> gLoopbackWasUp{false};

}  // namespace

bool IsolatedNetwork::Enter() {
  gEntered = ::unshare(CLONE_NEWNET) == 0;
  return gEntered;
}

bool IsolatedNetwork::Entered() { return gEntered; }

void IsolatedNetwork::StartDown() {
  // The exchange also clears the flag for the next test; if it was unset, the current namespace is
  // kept.
  if (gLoopbackWasUp.exchange(false) && ::unshare(CLONE_NEWNET) != 0) {
    throw std::system_error(errno, std::system_category(), "unshare");
  }
}

namespace {

// One ioctl on the loopback interface; `change` edits what was read.
template <typename Change>
void ChangeLoopback(unsigned long read, unsigned long write, Change change, const char* what) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::system_error(errno, std::system_category(), "socket");
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  int result = ::ioctl(fd, read, &request);
  if (result == 0) {
    change(request);
    result = ::ioctl(fd, write, &request);
  }
  const int error = errno;
  ::close(fd);
  if (result != 0) {
    throw std::system_error(error, std::system_category(), what);
  }
}

}  // namespace

void IsolatedNetwork::SetLoopbackUp(bool up) {
  gLoopbackWasUp = gLoopbackWasUp || up;
  ChangeLoopback(
      SIOCGIFFLAGS, SIOCSIFFLAGS,
      [up](ifreq& request) {
        request.ifr_flags =
            static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
      },
      "loopback flags");
}

void IsolatedNetwork::SetLoopbackMtu(int bytes) {
  ChangeLoopback(
      SIOCGIFMTU, SIOCSIFMTU, [bytes](ifreq& request) { request.ifr_mtu = bytes; }, "loopback MTU");
}

bool IsolatedNetwork::SlowLoopback(int bytesPerSecond) {
  // Converts bytes to bits: 125000 becomes a rate of 1000000bit.
  const std::string command = "tc qdisc replace dev lo root tbf rate " +
                              std::to_string(bytesPerSecond * 8) +
                              "bit burst 2000 limit 100000000 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace pellix::peer
