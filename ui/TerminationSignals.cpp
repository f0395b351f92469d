/*
 * Carries a signal from its handler to the object's thread through a process-wide pipe and
 * counter. Handle counts the signal and writes a byte; the notifier sees the read end and Readable
 * calls mFirst. The pipe has to exist before the handlers are installed.
 */
#include "ui/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <system_error>

namespace pellix::ui {
namespace {

std::atomic<int> gReceived{0};
int gPipe[2] = {-1, -1};

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> first, QObject* parent)
    : QObject(parent), mFirst(std::move(first)) {
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignals::Readable);
  struct sigaction action {};
  action.sa_handler = &TerminationSignals::Handle;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  // The default actions return before the pipe closes, so Handle cannot write to a closed
  // descriptor.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gReceived = 0;
}

// Only async-signal-safe calls here.
void TerminationSignals::Handle(int signal) {
  if (gReceived.fetch_add(1) > 0) {
    // Exits without running destructors, with the shell's code for a signal: 128 + 15 = 143 for
    // SIGTERM.
    _exit(128 + signal);
  }
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
}

void TerminationSignals::Readable() {
  char byte = 0;
  // The read end does not block, so the loop stops once the pipe is empty.
  while (read(gPipe[0], &byte, 1) > 0) {
  }
  if (mFirst) {
    mFirst();
  }
}

}  // namespace pellix::ui
