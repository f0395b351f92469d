// The main() of the test programs that run in a network namespace of their own.
#include <gtest/gtest.h>

#include "IsolatedNetwork.h"

int main(int argc, char** argv) {
  // Before any thread: the whole process, with every thread it starts, lives in it.
  pellix::peer::IsolatedNetwork::Enter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
