// CPU time of a registered agent that has nothing to do: its loops must block
// in their waits. Prints the process's CPU seconds over 30 s.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "AckServer.h"
#include "control/ActionManager2.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  pellix::bench::AckServer server;
  auto agent = std::make_shared<pellix::control::ActionManager2>();
  agent->HostName(std::make_shared<const pellix::platform::HostName>("127.0.0.1"));
  agent->Port(server.Port());
  if (!agent->Start()) {
    std::puts("agent did not start");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const int acksBefore = server.Acks();
  const double before = CpuSeconds();
  std::this_thread::sleep_for(30s);
  const double cpu = CpuSeconds() - before;
  std::printf(
      "idle connected agent: %.4f CPU seconds over 30 s (%.3f%% of one core), "
      "%d registrations acknowledged meanwhile\n",
      cpu, cpu / 30.0 * 100.0, server.Acks() - acksBefore);
  agent->Stop();
  return 0;
}
