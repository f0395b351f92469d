/*
 * Checks the description record, the message keys and the local endpoints that an ActionManager2
 * produces without being started. The fixture gives a test its own manager, built on a device
 * object whose values the test can change, and a log that listens to the manager. Expected records
 * come from DescriptionBytes and are compared whole, so a change in any entry shows up. Where
 * input is refused, the tests also read the log, since an empty result alone doesn't tell the
 * reason.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DescriptionBytes.h"
#include "EventLog.h"
#include "FixedDeviceInformation.h"
#include "control/ActionManager2.h"

namespace pellix::control::testing {
namespace {

class ClientInfoTest : public ::testing::Test {
 protected:
  ClientInfoTest() { log.Listen(*manager); }

  // Declared first and so destroyed last: the log still exists when the fixture lets go of the
  // manager that reports to it.
  EventLog log;
  // Shared with the manager, so a version that a test sets after construction still reaches the
  // record.
  std::shared_ptr<FixedDeviceInformation> device = std::make_shared<FixedDeviceInformation>();
  std::shared_ptr<ActionManager2> manager = std::make_shared<ActionManager2>(device);
};

TEST_F(ClientInfoTest, UnconfiguredManagerDescribesItselfWithEmptySettings) {
  const protocol::Bytes record = manager->CreateClientInfo();
  EXPECT_EQ(record, DescriptionBytes("", "", false, "6.1.0.18"));
  // 96 fixed bytes plus the three device texts and the version text.
  EXPECT_EQ(record.size(), 96u + 4 + 8 + 5 + 8);
  EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager2.CreateClientInfo()"});
}

TEST_F(ClientInfoTest, SettingsGoIntoTheirEntriesAndRecordsRepeatByteForByte) {
  manager->DeviceName("Lab Phone");
  manager->SerialNumber("SN-0042");
  manager->IsResource(true);
  const protocol::Bytes record = manager->CreateClientInfo();
  EXPECT_EQ(record, DescriptionBytes("Lab Phone", "SN-0042", true, "6.1.0.18"));
  // A second call must not depend on anything the first one left behind.
  EXPECT_EQ(manager->CreateClientInfo(), record);
}

struct VersionCase {
  std::string text;
  std::string formatted;
};

// GoogleTest finds this by argument-dependent lookup and shows the version text when a case fails.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.text; }

class VersionFormatTest : public ClientInfoTest,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFormatTest, PrintsFourPartsHighestFirstWithoutPadding) {
  device->version = GetParam().text;
  EXPECT_EQ(manager->CreateClientInfo(), DescriptionBytes("", "", false, GetParam().formatted));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionFormatTest,
    ::testing::Values(VersionCase{"0", "0.0.0.0"}, VersionCase{"65535", "0.0.0.65535"},
                      VersionCase{"65536", "0.0.1.0"}, VersionCase{"281479271743489", "1.1.1.1"},
                      VersionCase{"18446744073709551615", "65535.65535.65535.65535"}));

class BadVersionTest : public ClientInfoTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadVersionTest, GivesAnEmptyRecordAndSaysWhy) {
  device->version = GetParam();
  EXPECT_TRUE(manager->CreateClientInfo().empty());
  const std::vector<std::string> debug = log.Texts("Debug");
  ASSERT_EQ(debug.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording of the exception open.
  EXPECT_EQ(debug[0].rfind("ActionManager2.CreateClientInfo() Exception: ", 0), 0u) << debug[0];
  EXPECT_TRUE(log.Texts("Status").empty());
}

// "-1" and " 5" are texts that strtoull would accept, and "12x" one it would read in part, so they
// demand a stricter parser. The last text is 2^64, one more than fits.
INSTANTIATE_TEST_SUITE_P(Texts, BadVersionTest,
                         ::testing::Values("", "abc", "12x", "-1", " 5", "18446744073709551616"));

TEST_F(ClientInfoTest, OverlongTextIsCutToWhatTheLengthFieldHolds) {
  // The length field is a signed 16-bit number, so 32767 of the 40000 characters remain.
  manager->DeviceName(std::string(40000, 'n'));
  const protocol::Bytes record = manager->CreateClientInfo();
  EXPECT_EQ(record, DescriptionBytes(std::string(32767, 'n'), "", false, "6.1.0.18"));
}

// UTF-8 settings go out one byte per character, the length counting characters.
TEST_F(ClientInfoTest, NonAsciiTextsCountCharactersNotUtf8Bytes) {
  // Five characters but six UTF-8 bytes. The euro sign in the serial number lies above U+00FF and
  // becomes a single '?'.
  manager->DeviceName("Ger\u00E4t");
  manager->SerialNumber("\u20AC7");
  const protocol::Bytes record = manager->CreateClientInfo();
  EXPECT_EQ(record, DescriptionBytes("Ger\xE4t", "?7", false, "6.1.0.18"));
  // The name entry starts at offset 2: two bytes of tag, two of length and five of text make 9
  // bytes and end before offset 11.
  const protocol::Bytes nameEntry(record.begin() + 2, record.begin() + 11);
  EXPECT_EQ(nameEntry, (protocol::Bytes{0, 0, 5, 0, 'G', 'e', 'r', 0xE4, 't'}));
}

// A long text is cut by characters: none is split, and the length still fits.
TEST_F(ClientInfoTest, OverlongMultiByteTextIsCutByCharacters) {
  std::string name;
  // Two UTF-8 bytes per character make 80000. As 32767 is odd, a cut by bytes would land in the
  // middle of a character.
  for (int i = 0; i < 40000; ++i) {
    name += "\u00E4";
  }
  manager->DeviceName(name);
  EXPECT_EQ(manager->CreateClientInfo(),
            DescriptionBytes(std::string(32767, '\xE4'), "", false, "6.1.0.18"));
}

TEST_F(ClientInfoTest, KeysRunFromOneTo32000AndWrapToOne) {
  // ASSERT stops at the first wrong key instead of reporting thousands that follow from it. This
  // range ends at 32000, unlike that of KeyGenerator, which runs to 32766.
  for (std::int32_t expected = 1; expected <= 32000; ++expected) {
    ASSERT_EQ(manager->GenerateKey(), expected);
  }
  EXPECT_EQ(manager->GenerateKey(), 1);
  EXPECT_EQ(manager->GenerateKey(), 2);
  // One trace per call: 32000 from the loop and two after the wrap.
  EXPECT_EQ(log.Count("Trace", "ActionManager2.GenerateKey()"), 32002u);
}

TEST_F(ClientInfoTest, LocalEndpointExistsForTheTwoIpFamiliesOnly) {
  const auto v4 = manager->GetLocalIPEndPoint(11005, AddressFamily::InterNetwork);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->address(), asio::ip::address_v4::any());
  EXPECT_EQ(v4->port(), 11005);
  const auto v6 = manager->GetLocalIPEndPoint(0, AddressFamily::InterNetworkV6);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->address(), asio::ip::address_v6::any());
  EXPECT_FALSE(manager->GetLocalIPEndPoint(11005, AddressFamily::Unix).has_value());
  EXPECT_FALSE(manager->GetLocalIPEndPoint(11005, AddressFamily::Unspecified).has_value());
  // An unsupported family is an ordinary empty answer without a Debug text. This must be checked
  // before the bad port below adds one.
  EXPECT_TRUE(log.Texts("Debug").empty());

  // One above the highest port; it must be refused, not wrapped to port 0.
  EXPECT_FALSE(manager->GetLocalIPEndPoint(65536, AddressFamily::InterNetwork).has_value());
  const std::vector<std::string> debug = log.Texts("Debug");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].rfind("ActionManager2.GetLocalIPEndPoint() Exception: ", 0), 0u);
}

}  // namespace
}  // namespace pellix::control::testing
