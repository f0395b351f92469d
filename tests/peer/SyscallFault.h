#pragma once

namespace pellix::peer {

// Makes the kernel refuse some calls of the calling thread, and of every
// thread it starts from then on, with an error of the test's choice (a
// seccomp filter; it cannot be taken back, so install it on a thread of its
// own). What it refuses is the kernel's answer, not a flag of the code under test.
class SyscallFault {
 public:
  // Every sendmsg(); plain send() and sendto() still go.
  static bool FailSendmsg(int error);
  // setsockopt() of this SOL_UDP option.
  static bool FailUdpOption(int option, int error);

 private:
  static bool Install(int syscall, int udpOption, int error);
};

}  // namespace pellix::peer
