/*
 * Pins down the byte layout ByteArrayBuilder produces: fixed-width little-endian numbers, text at
 * one byte per character, and arrays copied without a length in front. Compile-time assertions fix
 * which argument types Add accepts, so a change to the overload set stops the build before a test
 * runs. At run time two tables drive the parameterized tests, where a fresh builder takes a case's
 * input and its whole content is compared with the expected bytes. Two separate tests cover state:
 * reading the result midway, and a rejected argument.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "protocol/ByteArrayBuilder.h"

namespace pellix::protocol {
namespace {

// The requires-expression is never executed. It is false when no overload fits and also when
// several fit equally well, so an ambiguous call counts as not addable.
template <class T>
concept Addable = requires(ByteArrayBuilder Builder, T Value) {
  Builder.Add(Value);
};

// A scoped enum has no implicit conversion to its underlying type, so the assertion on it shows
// that callers must cast to a chosen width first.
enum class Tag : std::int16_t { First };

// A type without its own overload would change the width on the wire unnoticed.
static_assert(Addable<std::int16_t> && Addable<std::int32_t> && Addable<std::int64_t>);
static_assert(Addable<std::uint8_t> && Addable<std::uint16_t> && Addable<std::uint32_t> &&
              Addable<std::uint64_t>);
static_assert(Addable<float> && Addable<double> && Addable<std::string> && Addable<Bytes>);
// char is a type of its own, distinct from both signed and unsigned char. The long long check can
// hold only where std::int64_t is long; on a platform that defines it as long long, this line
// would contradict the assertion that std::int64_t is addable.
static_assert(!Addable<char> && !Addable<bool> && !Addable<std::int8_t> && !Addable<long long>);
static_assert(!Addable<unsigned long long> && !Addable<long double> && !Addable<Tag>);

struct AddCase {
  const char* name;
  // Takes the builder by reference so that the test can inspect the same object afterwards. One
  // callable may make several Add calls, or none.
  std::function<void(ByteArrayBuilder&)> add;
  Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it, failure output would show the raw bytes of the struct.
void PrintTo(const AddCase& Case, std::ostream* Out) { *Out << Case.name; }

// Numbers go out lowest byte first: 300 is 0x012C and becomes 2C 01, while -101 is 0xFF9B in two's
// complement and becomes 9B FF. Floating-point values keep their IEEE bit pattern, so -0.0F still
// has its sign bit in the last byte.
const AddCase kAddCases[] = {
    {"Nothing", [](ByteArrayBuilder&) {}, {}},
    {"Int16One", [](ByteArrayBuilder& b) { b.Add(std::int16_t{1}); }, {0x01, 0x00}},
    {"Int16MinusOne", [](ByteArrayBuilder& b) { b.Add(std::int16_t{-1}); }, {0xFF, 0xFF}},
    {"Int16MinusHundredOne", [](ByteArrayBuilder& b) { b.Add(std::int16_t{-101}); }, {0x9B, 0xFF}},
    {"Int16ThreeHundred", [](ByteArrayBuilder& b) { b.Add(std::int16_t{300}); }, {0x2C, 0x01}},
    {"Int32",
     [](ByteArrayBuilder& b) { b.Add(std::int32_t{0x12345678}); },
     {0x78, 0x56, 0x34, 0x12}},
    {"Int32Min",
     [](ByteArrayBuilder& b) { b.Add(std::numeric_limits<std::int32_t>::min()); },
     {0x00, 0x00, 0x00, 0x80}},
    {"Int64One", [](ByteArrayBuilder& b) { b.Add(std::int64_t{1}); }, {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {"Int64MinusTwo",
     [](ByteArrayBuilder& b) { b.Add(std::int64_t{-2}); },
     {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"UInt8", [](ByteArrayBuilder& b) { b.Add(std::uint8_t{0xAB}); }, {0xAB}},
    {"UInt16Max", [](ByteArrayBuilder& b) { b.Add(std::uint16_t{0xFFFF}); }, {0xFF, 0xFF}},
    {"UInt32",
     [](ByteArrayBuilder& b) { b.Add(std::uint32_t{0xDEADBEEF}); },
     {0xEF, 0xBE, 0xAD, 0xDE}},
    {"UInt64",
     [](ByteArrayBuilder& b) { b.Add(std::uint64_t{0x0102030405060708}); },
     {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"DoubleOne", [](ByteArrayBuilder& b) { b.Add(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    {"DoubleMinusTwo", [](ByteArrayBuilder& b) { b.Add(-2.0); }, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
    {"FloatOne", [](ByteArrayBuilder& b) { b.Add(1.0F); }, {0x00, 0x00, 0x80, 0x3F}},
    {"FloatMinusZero", [](ByteArrayBuilder& b) { b.Add(-0.0F); }, {0x00, 0x00, 0x00, 0x80}},
    {"TextHasNoLengthNorTerminator", [](ByteArrayBuilder& b) { b.Add("abc"); }, {0x61, 0x62, 0x63}},
    {"EmptyText", [](ByteArrayBuilder& b) { b.Add(""); }, {}},
    {"StdString",
     [](ByteArrayBuilder& b) { b.Add(std::string("Pellix")); },
     {'P', 'e', 'l', 'l', 'i', 'x'}},
    {"NoArray", [](ByteArrayBuilder& b) { b.Add(OptionalBytes{}); }, {}},
    {"EmptyArray", [](ByteArrayBuilder& b) { b.Add(OptionalBytes{Bytes{}}); }, {}},
    {"OptionalArray",
     [](ByteArrayBuilder& b) {
       // Only the payload is appended, with no mark for presence or length. A missing array and an
       // empty one therefore leave the same output: nothing.
       b.Add(OptionalBytes{Bytes{1, 2, 3}});
     },
     {1, 2, 3}},
    {"PlainArray",
     [](ByteArrayBuilder& b) {
       b.Add(Bytes{4, 5});
     },
     {4, 5}},
    {"Span",
     [](ByteArrayBuilder& b) {
       // The temporary array lives until the end of the full expression, so the span stays valid
       // during Add but must not be kept longer.
       b.Add(std::span<const std::uint8_t>(std::array<std::uint8_t, 2>{9, 8}));
     },
     {9, 8}},
    {"AppendsInCallOrder",
     [](ByteArrayBuilder& b) {
       // Values are packed without padding: 2 + 1 + 1 + 1 + 4 gives 9 bytes, with the last integer
       // starting at offset 5.
       b.Add(std::int16_t{1});
       b.Add("P");
       b.Add(std::uint8_t{7});
       b.Add(OptionalBytes{Bytes{0xAA}});
       b.Add(std::int32_t{-1});
     },
     {0x01, 0x00, 'P', 0x07, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF}},
};

class ByteArrayBuilderAddTest : public testing::TestWithParam<AddCase> {};

TEST_P(ByteArrayBuilderAddTest, AppendsExpectedBytes) {
  ByteArrayBuilder builder;
  GetParam().add(builder);
  EXPECT_EQ(builder.GetBytes(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ByteArrayBuilderAddTest, testing::ValuesIn(kAddCases),
                         [](const testing::TestParamInfo<AddCase>& info) {
                           // GoogleTest requires these names to be unique within the suite and
                           // made of letters, digits and underscores only.
                           return info.param.name;
                         });

struct TextCase {
  const char* name;
  // Ends at the first NUL, so a case cannot hold an embedded zero. Literals are split where a hex
  // digit follows an escape, because \x80b would otherwise be read as a single escape.
  const char* utf8;
  Bytes expected;
};

void PrintTo(const TextCase& Case, std::ostream* Out) { *Out << Case.name; }

// One byte per character of the UTF-8 text; each malformed byte is one '?'.
const TextCase kTextCases[] = {
    {"Ascii", "abc", {0x61, 0x62, 0x63}},
    {"LatinSmallAUmlaut", "Ger\u00E4t", {'G', 'e', 'r', 0xE4, 't'}},
    {"LastOneByteCharacter", "\u00FF", {0xFF}},
    {"FirstBeyondOneByte", "\u0100", {'?'}},
    {"EuroSignOfThreeBytes", "5\u20AC", {'5', '?'}},
    {"EmojiOfFourBytes", "a\U0001F600b", {'a', '?', 'b'}},
    {"LoneContinuationByte",
     "a\x80"
     "b",
     {'a', '?', 'b'}},
    {"LatinOneByteIsNotUtf8",
     "a\xE9"
     "b",
     {'a', '?', 'b'}},
    {"CutShortAtTheEnd", "ab\xC3", {'a', 'b', '?'}},
    {"CutShortBeforeAscii",
     "\xE2\x82"
     "x",
     {'?', '?', 'x'}},
    {"OverlongSlash", "\xC0\xAF", {'?', '?'}},
    {"OverlongThreeBytes", "\xE0\x80\xAF", {'?', '?', '?'}},
    {"Surrogate", "\xED\xA0\x80", {'?', '?', '?'}},
    {"BeyondUnicode", "\xF4\x90\x80\x80", {'?', '?', '?', '?'}},
    {"InvalidLeadByte",
     "\xFF"
     "a",
     {'?', 'a'}},
};

class ByteArrayBuilderTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ByteArrayBuilderTextTest, AppendsOneBytePerCharacter) {
  ByteArrayBuilder builder;
  // Both entry points must agree. In the bytes 61 E9 62, E9 announces a longer sequence but 62
  // does not continue it, so only E9 turns into '?' and 'b' survives.
  builder.Add(GetParam().utf8);
  EXPECT_EQ(builder.GetBytes(), GetParam().expected);
  EXPECT_EQ(ByteArrayBuilder::TextBytes(GetParam().utf8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ByteArrayBuilderTextTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) {
                           return info.param.name;
                         });

TEST(ByteArrayBuilderTest, GetBytesLeavesBuilderUsableAndEarlierResultUnchanged) {
  ByteArrayBuilder builder;
  builder.Add(std::int16_t{1});
  // Taken between two Add calls: the later byte must show up in the builder's next result but not
  // in this one.
  const Bytes first = builder.GetBytes();
  builder.Add(std::uint8_t{2});

  EXPECT_EQ(first, (Bytes{0x01, 0x00}));
  EXPECT_EQ(builder.GetBytes(), (Bytes{0x01, 0x00, 0x02}));
}

TEST(ByteArrayBuilderTest, NullTextThrowsAndAppendsNothing) {
  ByteArrayBuilder builder;
  builder.Add(std::int16_t{1});
  // The variable gives the argument the type const char*, as in the text cases; a bare nullptr has
  // its own type and would be resolved separately.
  const char* text = nullptr;

  EXPECT_THROW(builder.Add(text), std::invalid_argument);
  EXPECT_EQ(builder.GetBytes(), (Bytes{0x01, 0x00}));
}

}  // namespace
}  // namespace pellix::protocol
