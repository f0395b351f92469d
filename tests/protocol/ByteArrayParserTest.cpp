/*
 * Checks that ByteArrayParser reads little-endian values from a byte array in sequence, moving its
 * position past what it took. Two kinds of read are told apart: fixed-width readers throw when too
 * few bytes are left and then take nothing, while ReadBytes returns whatever remains up to the
 * requested count. Tables pair input bytes with a decoding check, and readers with their widths;
 * the tests after them cover count limits and a round trip through ByteArrayBuilder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "protocol/ByteArrayBuilder.h"
#include "protocol/ByteArrayParser.h"

namespace pellix::protocol {
namespace {

TEST(ByteArrayParserTest, NoArrayThrowsWithTheWireMessage) {
  // Caught by hand because EXPECT_THROW checks only the exception type, and the text matters here
  // as well. FAIL keeps the test from passing when nothing is thrown.
  try {
    ByteArrayParser parser{OptionalBytes{}};
    FAIL() << "constructed a parser without an array";
  } catch (const std::invalid_argument& error) {
    // The trailing space belongs to the expected text; trimming it on either side breaks the
    // match.
    EXPECT_STREQ(error.what(), "Empty Byte Array ");
  }
}

TEST(ByteArrayParserTest, ReadsInTurnAndReadBytesStopsAtTheEnd) {
  ByteArrayParser parser{Bytes{0x2C, 0x01, 0x05}};

  // 2C 01 is 0x012C, or 300, which leaves one byte. Asking for four then yields that single byte,
  // asking again yields an empty array, and only the fixed-width read at the end throws.
  EXPECT_EQ(parser.ReadInt16(), 300);
  EXPECT_EQ(parser.ReadBytes(4), (Bytes{0x05}));
  EXPECT_EQ(parser.ReadBytes(4), Bytes{});
  EXPECT_THROW(parser.ReadInt16(), std::out_of_range);
}

TEST(ByteArrayParserTest, KeepsItsOwnCopyOfTheArray) {
  OptionalBytes array = Bytes{0x01, 0x02};
  // The parser is built from a named variable that is modified afterwards; a parser that merely
  // referred to the caller's array would read 0x09.
  ByteArrayParser parser{array};
  (*array)[0] = 0x09;

  EXPECT_EQ(parser.ReadByte(), 0x01);
}

struct ValueCase {
  const char* name;
  Bytes input;
  // Holds both the read and the comparison, because the readers return different types and could
  // not share one expected-value field.
  std::function<void(ByteArrayParser&)> expect;
};

void PrintTo(const ValueCase& Case, std::ostream* Out) { *Out << Case.name; }

// The same bytes serve signed and unsigned readers: FF FF is -1 for one and 65535 for the other.
// The lowest byte comes first, so 00 80 is 0x8000, which is -32768 as a signed 16-bit value.
const ValueCase kValueCases[] = {
    {"Byte", {0xAB}, [](ByteArrayParser& p) { EXPECT_EQ(p.ReadByte(), 0xAB); }},
    {"Int16MinusOne", {0xFF, 0xFF}, [](ByteArrayParser& p) { EXPECT_EQ(p.ReadInt16(), -1); }},
    {"UInt16Max", {0xFF, 0xFF}, [](ByteArrayParser& p) { EXPECT_EQ(p.ReadUInt16(), 65535); }},
    {"Int16Min", {0x00, 0x80}, [](ByteArrayParser& p) { EXPECT_EQ(p.ReadInt16(), -32768); }},
    {"Int32",
     {0x01, 0x02, 0x03, 0x04},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadInt32(), 0x04030201); }},
    {"Int32MinusOne",
     {0xFF, 0xFF, 0xFF, 0xFF},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadInt32(), -1); }},
    {"UInt32Max",
     {0xFF, 0xFF, 0xFF, 0xFF},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadUInt32(), 0xFFFFFFFFU); }},
    {"Int64MinusTwo",
     {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadInt64(), -2); }},
    {"UInt64",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadUInt64(), 0x0807060504030201U); }},
    {"DoubleOne",
     {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadDouble(), 1.0); }},
    {"Double64MinusTwo",
     {0, 0, 0, 0, 0, 0, 0, 0xC0},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadDouble64(), -2.0); }},
    {"SingleOne",
     {0x00, 0x00, 0x80, 0x3F},
     [](ByteArrayParser& p) { EXPECT_EQ(p.ReadSingle(), 1.0F); }},
    {"DecimalWordsInOrder",
     {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x00, 0x00, 0x02, 0x80},
     [](ByteArrayParser& p) {
       // The 16 bytes are taken as four 32-bit words in wire order, each little-endian: the last
       // group, 00 00 02 80, becomes 0x80020000.
       EXPECT_EQ(p.ReadDecimal(), (Decimal128{1, 2, 3, 0x80020000}));
     }},
};

class ByteArrayParserValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ByteArrayParserValueTest, DecodesLittleEndian) {
  ByteArrayParser parser{GetParam().input};
  GetParam().expect(parser);
}

INSTANTIATE_TEST_SUITE_P(Values, ByteArrayParserValueTest, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                           return info.param.name;
                         });

struct FixedReader {
  const char* name;
  // Bytes the reader must consume. It has to be at least 1, since the short-read test builds an
  // array of width - 1 bytes and an unsigned zero would wrap to a huge size.
  std::size_t width;
  // Drops the decoded value; these cases are about how far the position moves.
  std::function<void(ByteArrayParser&)> read;
};

void PrintTo(const FixedReader& Case, std::ostream* Out) { *Out << Case.name; }

const FixedReader kFixedReaders[] = {
    {"ReadByte", 1, [](ByteArrayParser& p) { p.ReadByte(); }},
    {"ReadInt16", 2, [](ByteArrayParser& p) { p.ReadInt16(); }},
    {"ReadInt32", 4, [](ByteArrayParser& p) { p.ReadInt32(); }},
    {"ReadInt64", 8, [](ByteArrayParser& p) { p.ReadInt64(); }},
    {"ReadUInt16", 2, [](ByteArrayParser& p) { p.ReadUInt16(); }},
    {"ReadUInt32", 4, [](ByteArrayParser& p) { p.ReadUInt32(); }},
    {"ReadUInt64", 8, [](ByteArrayParser& p) { p.ReadUInt64(); }},
    {"ReadDouble", 8, [](ByteArrayParser& p) { p.ReadDouble(); }},
    {"ReadDecimal", 16, [](ByteArrayParser& p) { p.ReadDecimal(); }},
    {"ReadDouble64", 8, [](ByteArrayParser& p) { p.ReadDouble64(); }},
    {"ReadSingle", 4, [](ByteArrayParser& p) { p.ReadSingle(); }},
};

class ByteArrayParserWidthTest : public testing::TestWithParam<FixedReader> {};

TEST_P(ByteArrayParserWidthTest, TakesExactlyItsWidth) {
  // With one spare byte, a correct reader leaves exactly one. Asking for two afterwards also
  // exposes a reader that took too little, since more than one byte would then come back.
  ByteArrayParser parser{Bytes(GetParam().width + 1, 0x00)};
  GetParam().read(parser);
  EXPECT_EQ(parser.ReadBytes(2).size(), 1U);
}

TEST_P(ByteArrayParserWidthTest, ShortReadThrowsAndTakesNothing) {
  // One byte short of the width, for example three bytes for ReadInt32. For ReadByte this is an
  // empty array, which is accepted at construction, unlike a missing one.
  const Bytes input(GetParam().width - 1, 0x5A);
  ByteArrayParser parser{input};

  EXPECT_THROW(GetParam().read(parser), std::out_of_range);
  // 64 exceeds the widths in the table, so this returns everything left and shows that the failed
  // read did not move the position.
  EXPECT_EQ(parser.ReadBytes(64), input);
}

INSTANTIATE_TEST_SUITE_P(Readers, ByteArrayParserWidthTest, testing::ValuesIn(kFixedReaders),
                         [](const testing::TestParamInfo<FixedReader>& info) {
                           return info.param.name;
                         });

TEST(ByteArrayParserTest, ReadBytesReturnsAtMostWhatIsLeft) {
  const struct {
    Bytes input;
    std::int32_t count;
    Bytes expected;
  } cases[] = {
      {{1, 2, 3}, 0, {}},
      {{1, 2, 3}, 2, {1, 2}},
      {{1, 2, 3}, 3, {1, 2, 3}},
      {{1, 2, 3}, std::numeric_limits<std::int32_t>::max(), {1, 2, 3}},
      {{}, 5, {}},
  };
  for (const auto& c : cases) {
    ByteArrayParser parser{c.input};
    EXPECT_EQ(parser.ReadBytes(c.count), c.expected) << "count " << c.count;
  }
}

TEST(ByteArrayParserTest, NegativeCountThrowsAndTakesNothing) {
  // The minimum is tried too because it has no positive counterpart in 32 bits, so negating it
  // cannot turn it into a valid count.
  for (const std::int32_t count : {-1, std::numeric_limits<std::int32_t>::min()}) {
    ByteArrayParser parser{Bytes{0x07}};
    EXPECT_THROW(parser.ReadBytes(count), std::invalid_argument) << "count " << count;
    EXPECT_EQ(parser.ReadByte(), 0x07);
  }
}

// Nothing on the wire names a type or a length, so the reads must repeat the order and widths of
// the writes. Changing one side alone shifts every value after it.
TEST(ByteArrayParserTest, ReadsBackEveryBuilderValue) {
  ByteArrayBuilder builder;
  builder.Add(std::uint8_t{0xFE});
  builder.Add(std::numeric_limits<std::int16_t>::min());
  builder.Add(std::numeric_limits<std::int32_t>::min());
  builder.Add(std::numeric_limits<std::int64_t>::min());
  builder.Add(std::numeric_limits<std::uint16_t>::max());
  builder.Add(std::numeric_limits<std::uint32_t>::max());
  builder.Add(std::numeric_limits<std::uint64_t>::max());
  builder.Add(std::numeric_limits<double>::max());
  builder.Add(std::numeric_limits<float>::denorm_min());
  builder.Add("xy");

  ByteArrayParser parser{builder.GetBytes()};
  EXPECT_EQ(parser.ReadByte(), 0xFE);
  EXPECT_EQ(parser.ReadInt16(), std::numeric_limits<std::int16_t>::min());
  EXPECT_EQ(parser.ReadInt32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parser.ReadInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parser.ReadUInt16(), std::numeric_limits<std::uint16_t>::max());
  EXPECT_EQ(parser.ReadUInt32(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(parser.ReadUInt64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parser.ReadDouble(), std::numeric_limits<double>::max());
  EXPECT_EQ(parser.ReadSingle(), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(parser.ReadBytes(2), (Bytes{'x', 'y'}));
  // The values above fill 43 bytes; an empty result here shows that the reads consumed them all.
  EXPECT_EQ(parser.ReadBytes(1), Bytes{});
}

}  // namespace
}  // namespace pellix::protocol
