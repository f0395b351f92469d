/*
 * Checks small translations of system facts into text and numbers: errno values to socket error
 * names, a kernel release to a packed version, and a time point to local time. The clock tests
 * change the TZ variable of the whole process, so their fixture saves it beforehand and restores
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "platform/LinuxDeviceInformation.h"
#include "platform/LocalClock.h"
#include "platform/SocketError.h"

namespace pellix::platform {
namespace {

TEST(SocketErrorTest, KernelErrorsMapToTheirNames) {
  // ENOMEDIUM stands for the errors without a name of their own, which fall back to the general
  // SocketError.
  const std::pair<int, const char*> cases[] = {
      {0, "Success"},
      {ECONNREFUSED, "ConnectionRefused"},
      {ENETUNREACH, "NetworkUnreachable"},
      {EMSGSIZE, "MessageSize"},
      {ENOBUFS, "NoBufferSpaceAvailable"},
      {ECANCELED, "OperationAborted"},
      {EHOSTUNREACH, "HostUnreachable"},
      {EAGAIN, "WouldBlock"},
      {ENOMEDIUM, "SocketError"},
  };
  for (const auto& [error, name] : cases) {
    EXPECT_EQ(SocketErrorName(SocketErrorFromErrno(error)), name) << error;
  }
  EXPECT_EQ(SocketErrorName(SocketError::OperationAborted), "OperationAborted");
}

TEST(DeviceInformationTest, KernelReleasePacksIntoFourSixteenBitParts) {
  // Each part takes 16 bits, the fourth being the number after the hyphen, and parts not given are
  // 0. A part too large is held at 65535: 99999 becomes 0xFFFF, where cutting off its high bits
  // would give 34463.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"6.1.0-18-amd64", (6ULL << 48) | (1ULL << 32) | (0ULL << 16) | 18ULL},
      {"5.10", (5ULL << 48) | (10ULL << 32)},
      {"4.19.0-99999", (4ULL << 48) | (19ULL << 32) | 0xFFFFULL},
      {"", 0},
  };
  for (const auto& [release, packed] : cases) {
    EXPECT_EQ(LinuxDeviceInformation::PackRelease(release), std::to_string(packed)) << release;
  }
}

TEST(DeviceInformationTest, AlwaysGivesTexts) {
  LinuxDeviceInformation info;
  EXPECT_FALSE(info.SystemManufacturer().empty());
  EXPECT_FALSE(info.SystemProductName().empty());
  EXPECT_EQ(info.OperatingSystem(), "Linux");
  // stoull throws when the text does not start with a number or the number exceeds 64 bits.
  EXPECT_NO_THROW((void)std::stoull(info.DeviceFamilyVersion()));
}

class LocalClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, as a later setenv may invalidate the pointer from getenv; no value means that TZ was
    // unset, which differs from empty.
    mSaved = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (mSaved) {
      setenv("TZ", mSaved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; localtime_r is not required to do so by itself.
    tzset();
  }
  std::optional<std::string> mSaved;
};

TEST_F(LocalClockTest, StampsAndTicksFollowTheLocalZone) {
  // 2024-03-01 12:34:56.789 UTC
  const auto when =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1709296496789LL));
  UseZone("UTC0");
  EXPECT_EQ(LocalClock::TimeStamp(when), "12:34:56");
  EXPECT_EQ(LocalClock::TimeStampMilliseconds(when), "12:34:56.789");
  // Ticks are 100 ns long and count from the start of year 1: 621355968000000000 up to 1970 plus
  // 1709296496789 ms times 10000.
  EXPECT_EQ(LocalClock::Ticks(when), 638448932967890000LL);
  // POSIX zone texts count hours west of UTC, hence the minus sign for a zone to the east.
  UseZone("XYZ-2");  // two hours east of UTC
  EXPECT_EQ(LocalClock::TimeStamp(when), "14:34:56");
  EXPECT_EQ(LocalClock::Ticks(when), 638448932967890000LL + 2LL * 3600 * 10000000);
}

}  // namespace
}  // namespace pellix::platform
