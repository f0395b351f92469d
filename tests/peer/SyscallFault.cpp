#include "SyscallFault.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pellix::peer {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

constexpr std::uint32_t Offset(std::size_t offset) { return static_cast<std::uint32_t>(offset); }

sock_filter Load(std::size_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset(offset)); }

// Falls through on a match, skips `skip` instructions otherwise.
sock_filter IfEqual(std::uint32_t value, std::uint8_t skip) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip);
}

sock_filter Return(std::uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }

}  // namespace

bool SyscallFault::FailSendmsg(int error) { return Install(SYS_sendmsg, -1, error); }

bool SyscallFault::FailUdpOption(int option, int error) {
  return Install(SYS_setsockopt, option, error);
}

// The low words of the arguments: level and option name of setsockopt().
bool SyscallFault::Install(int syscall, int udpOption, int error) {
  if (kArch == 0) {
    return false;
  }
  const std::uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & 0xFFFF);
  std::vector<sock_filter> program{
      Load(offsetof(seccomp_data, arch)),  IfEqual(kArch, 1),
      BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0), Return(SECCOMP_RET_ALLOW),
      Load(offsetof(seccomp_data, nr)),
  };
  if (udpOption < 0) {
    program.push_back(IfEqual(static_cast<std::uint32_t>(syscall), 1));
    program.push_back(Return(refuse));
  } else {
    program.push_back(IfEqual(static_cast<std::uint32_t>(syscall), 5));
    program.push_back(Load(offsetof(seccomp_data, args[1])));
    program.push_back(IfEqual(IPPROTO_UDP, 3));
    program.push_back(Load(offsetof(seccomp_data, args[2])));
    program.push_back(IfEqual(static_cast<std::uint32_t>(udpOption), 1));
    program.push_back(Return(refuse));
  }
  program.push_back(Return(SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace pellix::peer
