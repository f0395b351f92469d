/*
 * Checks how CmdParser splits a datagram into version, command, key and content, and when it calls
 * the datagram invalid. Parsing happens in the constructor, and the tests then query the const
 * object. Most inputs are assembled byte by byte with local helpers, so a mistake shared by
 * builder and parser cannot hide itself. The invalid table records which fields were already
 * filled when parsing stopped, the valid table covers content shorter or longer than declared, and
 * the last test parses what CmdBuilder produced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string_view>

#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace pellix::protocol {
namespace {

// Converting to unsigned first makes the right shift bring in zeros and keeps the bit pattern: -2
// becomes 0xFFFE and is stored as FE FF.
void Put16(Bytes& Datagram, std::int16_t Value) {
  const auto bits = static_cast<std::uint16_t>(Value);
  Datagram.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  Datagram.push_back(static_cast<std::uint8_t>(bits >> 8));
}

// Written by hand so these cases do not depend on CmdBuilder.
Bytes Datagram(std::string_view Name, std::int16_t Version, std::int16_t Cmd, std::int16_t Key,
               std::int16_t Length, const Bytes& Tail = {}) {
  Bytes datagram(Name.begin(), Name.end());
  Put16(datagram, Version);
  Put16(datagram, Cmd);
  Put16(datagram, Key);
  Put16(datagram, Length);
  datagram.insert(datagram.end(), Tail.begin(), Tail.end());
  return datagram;
}

// Works on its own copy and needs at least one byte, since pop_back on an empty vector is
// undefined. Applied to a header without content, it leaves 13 of 14 bytes.
Bytes WithoutLastByte(Bytes Datagram) {
  Datagram.pop_back();
  return Datagram;
}

struct InvalidCase {
  const char* name;
  OptionalBytes datagram;
  // This and the two fields below are what the parser still reports after failing: values read
  // before the failure, and zero for those it never reached.
  std::int32_t version;
  std::int32_t cmd;
  std::int32_t key;
};

void PrintTo(const InvalidCase& Case, std::ostream* Out) { *Out << Case.name; }

// The rows follow the order of the checks: size, name, version, then content length. A wrong
// version is itself reported, but command and key stay 0; a negative length is noticed later, so
// 1, 300 and 9 are all visible. The name with a NUL passes its size explicitly, because a view
// built from the literal alone would end before the NUL.
const InvalidCase kInvalidCases[] = {
    {"NoDatagram", std::nullopt, 0, 0, 0},
    {"EmptyDatagram", Bytes{}, 0, 0, 0},
    {"ThirteenBytes", WithoutLastByte(Datagram("Pellix", 1, 1, 5, 0)), 0, 0, 0},
    {"NameDiffersInOneLetter", Datagram("Pellux", 1, 1, 5, 0), 0, 0, 0},
    {"NameDiffersInCase", Datagram("pellix", 1, 1, 5, 0), 0, 0, 0},
    {"NameWithNul", Datagram(std::string_view("Pelli\0", 6), 1, 1, 5, 0), 0, 0, 0},
    {"VersionTwo", Datagram("Pellix", 2, 1, 5, 0), 2, 0, 0},
    {"VersionZero", Datagram("Pellix", 0, 1, 5, 0), 0, 0, 0},
    {"VersionMinusOne", Datagram("Pellix", -1, 1, 5, 0), -1, 0, 0},
    {"ContentLengthMinusOne", Datagram("Pellix", 1, 300, 9, -1, {1, 2, 3}), 1, 300, 9},
    {"ContentLengthMin", Datagram("Pellix", 1, 301, -2, -32768), 1, 301, -2},
};

class CmdParserInvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(CmdParserInvalidTest, ShowsOnlyWhatWasReadBeforeTheFailure) {
  const InvalidCase& c = GetParam();
  const CmdParser parser(c.datagram);

  EXPECT_FALSE(parser.IsValid());
  EXPECT_EQ(parser.CommandVersion(), c.version);
  EXPECT_EQ(parser.CommandID(), c.cmd);
  EXPECT_EQ(parser.MessageKey(), c.key);
  // Holds even where bytes follow the header, as in the case with length -1 and three trailing
  // bytes.
  EXPECT_EQ(parser.Content(), std::nullopt);
  // The version the parser supports, independent of the one received: it stays 1 when the datagram
  // says 2 or -1.
  EXPECT_EQ(parser.CurrentVersion(), 1);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, CmdParserInvalidTest, testing::ValuesIn(kInvalidCases),
                         [](const testing::TestParamInfo<InvalidCase>& info) {
                           return info.param.name;
                         });

struct ValidCase {
  const char* name;
  Bytes datagram;
  std::int32_t cmd;
  std::int32_t key;
  // No value means the declared length was zero. An empty array means content was declared but
  // none of it arrived.
  OptionalBytes content;
};

void PrintTo(const ValidCase& Case, std::ostream* Out) { *Out << Case.name; }

// The declared length is only an upper limit: 10 declared with 4 present gives those 4, and 2
// declared with 5 present gives the first 2. Neither mismatch makes the datagram invalid. Command
// and key come back as signed 16-bit values widened to 32 bits.
const ValidCase kValidCases[] = {
    {"HeaderOnly", Datagram("Pellix", 1, 1, 5, 0), 1, 5, std::nullopt},
    {"ZeroLengthIgnoresTrailingBytes", Datagram("Pellix", 1, 301, 6, 0, {9, 9}), 301, 6,
     std::nullopt},
    {"CutContentKeepsWhatArrived", Datagram("Pellix", 1, 300, 7, 10, {1, 2, 3, 4}), 300, 7,
     Bytes{1, 2, 3, 4}},
    {"DeclaredContentMissingEntirely", Datagram("Pellix", 1, 300, 8, 5), 300, 8, Bytes{}},
    {"BytesAfterContentIgnored", Datagram("Pellix", 1, 202, 9, 2, {1, 2, 3, 4, 5}), 202, 9,
     Bytes{1, 2}},
    {"FieldsAreSignExtended", Datagram("Pellix", 1, -1, -32768, 0), -1, -32768, std::nullopt},
    {"LargestFields", Datagram("Pellix", 1, 32767, 32767, 1, {0xEE}), 32767, 32767, Bytes{0xEE}},
};

class CmdParserValidTest : public testing::TestWithParam<ValidCase> {};

TEST_P(CmdParserValidTest, ReadsFieldsAndContent) {
  const ValidCase& c = GetParam();
  const CmdParser parser(c.datagram);

  EXPECT_TRUE(parser.IsValid());
  EXPECT_EQ(parser.CommandVersion(), 1);
  EXPECT_EQ(parser.CommandID(), c.cmd);
  EXPECT_EQ(parser.MessageKey(), c.key);
  EXPECT_EQ(parser.Content(), c.content);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, CmdParserValidTest, testing::ValuesIn(kValidCases),
                         [](const testing::TestParamInfo<ValidCase>& info) {
                           return info.param.name;
                         });

TEST(CmdParserTest, ReadsBackWhatCmdBuilderWrote) {
  const struct {
    // Must fit a signed 16-bit value to survive the trip; 0x12345 would come back as 0x2345.
    std::int32_t key;
    PellixCmdType cmd;
    OptionalBytes content;
    OptionalBytes expectedContent;
  } cases[] = {
      {5, PellixCmdType::Ack, std::nullopt, std::nullopt},
      {32766, PellixCmdType::Ping, std::nullopt, std::nullopt},
      {42, PellixCmdType::Error, std::nullopt, std::nullopt},
      {-32768, PellixCmdType::TestFailedToStart, std::nullopt, std::nullopt},
      {1, PellixCmdType::Attach, Bytes{0x0F, 0x00, 0x00, 0x00, 0x01, 0x00, 'a'},
       Bytes{0x0F, 0x00, 0x00, 0x00, 0x01, 0x00, 'a'}},
      {300, PellixCmdType::ThroughputTest, Bytes(28, 0x11), Bytes(28, 0x11)},
      {7, PellixCmdType::Complete, Bytes(1000, 0xC3), Bytes(1000, 0xC3)},
      // Nothing on the wire tells an empty content from none.
      {3, PellixCmdType::Started, Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const CmdParser parser(CmdBuilder::Construct(c.key, c.cmd, c.content));
    // Attaches key and command to failures in this iteration, as the cases have no names.
    SCOPED_TRACE(testing::Message()
                 << "key " << c.key << ", command " << static_cast<std::int32_t>(c.cmd));

    EXPECT_TRUE(parser.IsValid());
    EXPECT_EQ(parser.CommandID(), static_cast<std::int32_t>(c.cmd));
    EXPECT_EQ(parser.MessageKey(), c.key);
    EXPECT_EQ(parser.Content(), c.expectedContent);
  }
}

}  // namespace
}  // namespace pellix::protocol
