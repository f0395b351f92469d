// How long Stop blocks its caller against a server that acknowledges the
// Release, and how long releasing the stopped manager then takes. Stop should
// return within about one receive wait (1000 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "AckServer.h"
#include "control/ActionManager2.h"

int main() {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  pellix::bench::AckServer server;
  std::vector<double> stops;
  // Stopping at different points of the registration pause.
  for (const auto offset : {1500ms, 4000ms, 7000ms}) {
    auto agent = std::make_shared<pellix::control::ActionManager2>();
    agent->HostName(std::make_shared<const pellix::platform::HostName>("127.0.0.1"));
    agent->Port(server.Port());
    agent->Start();
    std::this_thread::sleep_for(offset);
    const auto begin = Clock::now();
    const bool acked = agent->Stop();
    const auto stopped = Clock::now();
    agent.reset();
    const auto released = Clock::now();
    stops.push_back(ms(stopped - begin));
    std::printf("stop %.0f ms into the cycle: Stop %s after %.1f ms, release %.1f ms\n", ms(offset),
                acked ? "acknowledged" : "NOT acknowledged", ms(stopped - begin),
                ms(released - stopped));
  }
  std::sort(stops.begin(), stops.end());
  std::printf("Stop median %.1f ms, ratio to one receive wait (1000 ms): %.2f\n", stops[1],
              stops[1] / 1000.0);
  return 0;
}
