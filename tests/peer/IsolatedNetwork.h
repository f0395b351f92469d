#pragma once

namespace pellix::peer {

// A network namespace of the test process's own, entered by main() before any
// thread exists. Its loopback interface starts down, and no port in it is
// another process's, so tests in it may use fixed ports.
class IsolatedNetwork {
 public:
  // False when the process may not make one (it needs CAP_SYS_ADMIN).
  static bool Enter();
  static bool Entered();
  // Begins a test with the loopback interface down. Once it has been up the
  // kernel keeps its routes, so after an earlier test brought it up the
  // calling thread, and every thread it starts from then on, gets a fresh
  // namespace.
  static void StartDown();
  static void SetLoopbackUp(bool up);
  // The largest IP packet the loopback interface carries.
  static void SetLoopbackMtu(int bytes);
  // Lets the loopback interface carry only about bytesPerSecond, queueing the
  // rest, so that a sender's buffer fills. False when the system cannot (it
  // needs tc of iproute2).
  static bool SlowLoopback(int bytesPerSecond);
};

}  // namespace pellix::peer
