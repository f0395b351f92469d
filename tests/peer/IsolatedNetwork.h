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
  // Brings the namespace's loopback interface up or down.
  static void SetLoopbackUp(bool up);
};

}  // namespace pellix::peer
