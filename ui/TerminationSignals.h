#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace pellix::ui {

// SIGTERM and SIGINT: the first one is handed to the user-interface thread (through a pipe
// that the signal handler writes to), so the application can end in order; a second one ends
// the process at once, even while that thread is busy. One instance per process.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void()> first, QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static void Handle(int signal);
  void Readable();

  std::function<void()> mFirst;
  QSocketNotifier* mNotifier = nullptr;
};

}  // namespace pellix::ui
