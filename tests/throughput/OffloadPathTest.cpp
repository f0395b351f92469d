// Runs in a network namespace of its own (peer/IsolatedNetwork.h).
#include <gtest/gtest.h>

#include "IsolatedNetwork.h"
#include "OffloadFixture.h"

namespace pellix::throughput {
namespace {

// A loopback interface whose MTU is below a datagram and its headers.
class OffloadPathTest : public testing::OffloadFixture {
 protected:
  void SetUp() override {
    if (!peer::IsolatedNetwork::Entered()) {
      GTEST_SKIP() << "needs a network namespace of its own (CAP_SYS_ADMIN)";
    }
    peer::IsolatedNetwork::StartDown();
    peer::IsolatedNetwork::SetLoopbackUp(true);
    peer::IsolatedNetwork::SetLoopbackMtu(1000);
    OffloadFixture::SetUp();
  }
};

// 982 bytes and 28 of headers do not fit 1000: the kernel refuses to cut
// them out of an offload send, and they go one by one, in fragments.
TEST_F(OffloadPathTest, DatagramsAboveThePathsMtuGoOneByOneLosingAndDoublingNothing) {
  ASSERT_NO_FATAL_FAILURE(RunUplink());
  const peer::TrafficRun run = ExpectExactDatagrams();
  EXPECT_GT(run.count, 1000u);
  EXPECT_LT(run.sharedArrivals, run.count / 100) << "offload sends still went";
  EXPECT_EQ(mLog->Texts("Status"), std::vector<std::string>{}) << "the refusal is no error";
}

}  // namespace
}  // namespace pellix::throughput
