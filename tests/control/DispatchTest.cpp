/*
 * Checks how the agent answers control datagrams: which reply goes out, with which key, and which
 * texts are raised on the way. Tests built on Expect or RepliesTo start the agent and read its
 * replies at the control peer. The others call ProcessCommands directly on an agent that was not
 * started and look only at the log. The order of datagrams matters throughout, because a key equal
 * to the last one is treated as a repeat.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "DispatchFixture.h"

namespace pellix::control::testing {
namespace {

// These are plain numbers rather than PellixCmdType values, so a changed enum value makes the
// comparisons fail.
constexpr std::int32_t kAck = 1;
constexpr std::int32_t kError = -1;
constexpr std::int32_t kNotSupported = -2;
constexpr std::int32_t kFailedToStart = -101;

// A command header written field by field, for the malformed ones.
protocol::Bytes Header(const std::string& name, std::int16_t version, std::int16_t command,
                       std::int16_t key, std::int16_t length) {
  // The name is copied without padding or terminator: "Pellix" gives 6 + 4 * 2 = 14 bytes, while
  // "Pelliks" moves every later field by one byte.
  protocol::Bytes bytes(name.begin(), name.end());
  for (const std::int16_t field : {version, command, key, length}) {
    // Low byte first: 301 becomes 2D 01, and a length of -3 becomes FD FF.
    bytes.push_back(static_cast<std::uint8_t>(field));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(field) >> 8));
  }
  return bytes;
}

// The replies are listed in the order of the datagrams they answer, not in order of arrival; an
// empty list means that silence is expected.
struct DispatchCase {
  const char* name;
  std::vector<protocol::Bytes> datagrams;
  std::vector<Reply> replies;
};

class DispatchTest : public DispatchFixture {
 protected:
  // Runs all cases against one started agent. RepliesTo ends each case with two Pings under fresh
  // keys, so the last key a case finds is a marker's and not one from the case before.
  void Expect(const std::vector<DispatchCase>& cases) {
    StartAgent();
    for (const DispatchCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(RepliesTo(c.datagrams), c.replies);
      // Nothing may leave the manager refusing the next command as busy.
      EXPECT_EQ(markerReason, kNotSupported);
    }
  }
};

TEST_F(DispatchTest, CommandsGetTheirRepliesWithTheirKeys) {
  // Both blocks are complete at 14 * 2 = 28 bytes and differ only in their second and third
  // values. They are refused with -101, whereas a block that is one byte short gets -1.
  const protocol::Bytes tcp = OrderBlock({1, 1, 0, 1, 1, 0, 1000, 0, 0, 1, 0, 1000, 0, 0});
  const protocol::Bytes noDirection = OrderBlock({1, 0, 3, 1, 1, 0, 1000, 0, 0, 1, 0, 1000, 0, 0});
  Expect({
      {"PingWhileIdle", {Command(10, PellixCmdType::Ping)}, {{kNotSupported, 10}}},
      {"Abort", {Command(11, PellixCmdType::Abort)}, {{kNotSupported, 11}}},
      {"RepeatedKeyIsOnlyAcknowledged",
       {Command(12, PellixCmdType::Ping), Command(12, PellixCmdType::Ping)},
       {{kNotSupported, 12}, {kAck, 12}}},
      {"SecondAckWithTheSameKeyIsARepeat",
       {Command(13, PellixCmdType::Ack), Command(13, PellixCmdType::Ack)},
       {{kAck, 13}}},
      {"OrderWithoutContent", {Command(14, PellixCmdType::ThroughputTest)}, {{kError, 14}}},
      {"OrderOf27Bytes",
       {Command(15, PellixCmdType::ThroughputTest, protocol::Bytes(27, 0))},
       {{kError, 15}}},
      {"TcpOrder", {Command(16, PellixCmdType::ThroughputTest, tcp)}, {{kFailedToStart, 16}}},
      {"OrderWithUnknownDirection",
       {Command(17, PellixCmdType::ThroughputTest, noDirection)},
       {{kFailedToStart, 17}}},
  });
}

TEST_F(DispatchTest, EveryOtherCommandIsRefusedAsAnError) {
  std::vector<DispatchCase> cases;
  std::int32_t key = 100;
  // The 13 values take the keys 100 to 112 in turn, so 999 is sent with key 112. All cases share
  // one name, which leaves the key in the reply to tell which command failed.
  for (const std::int32_t command : {-1, -2, -100, -101, -7, 0, 2, 100, 102, 200, 201, 202, 999}) {
    cases.push_back({"command", {Command(key, command)}, {{kError, key}}});
    ++key;
  }
  Expect(cases);
}

TEST_F(DispatchTest, InvalidMessagesGetNoReply) {
  // This header is valid until its last byte is removed, so its size of 13 instead of 14 bytes is
  // the only reason to reject it.
  protocol::Bytes shortOne = Header("Pellix", 1, 301, 40, 0);
  shortOne.pop_back();
  Expect({
      {"Short", {shortOne}, {}},
      {"OtherName", {Header("Pelliks", 1, 301, 41, 0)}, {}},
      {"NewerVersion", {Header("Pellix", 2, 301, 42, 0)}, {}},
      {"NegativeVersion", {Header("Pellix", -1, 301, 43, 0)}, {}},
      {"NegativeLength", {Header("Pellix", 1, 301, 44, -3)}, {}},
  });
}

// One datagram that must be rejected, with the non-trace texts it raises and the end of its trace
// line.
struct InvalidCase {
  const char* name;
  protocol::Bytes datagram;
  std::vector<LoggedText> texts;
  // Most rejected datagrams are traced with command and key 0. The bad length case overrides this,
  // since its command and key do appear in the trace although the message is invalid.
  std::string traced = "Command: 0, Key: 0";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class InvalidTextTest : public DispatchFixture,
                        public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidTextTest, TextsFollowTheDeclaredVersion) {
  // The call bypasses the socket, and the log is read as soon as it returns. Trace texts are kept
  // apart because their one line is expected in every case, even where no other text is.
  agent->ProcessCommands(GetParam().datagram);
  std::vector<LoggedText> texts;
  for (const LoggedText& logged : log.All()) {
    if (logged.event != "Trace") {
      texts.push_back(logged);
    }
  }
  EXPECT_EQ(texts, GetParam().texts);
  EXPECT_EQ(log.Texts("Trace"),
            std::vector<std::string>{"ActionManager2.ProcessCommands(Valid Command: False, " +
                                     GetParam().traced + ")"});
}

// The empty braces stand for thread and time, which the comparison of LoggedText leaves out. The
// wording must match letter for letter.
const std::vector<LoggedText> kInvalidTexts = {
    {"Status", "Recieved an invalid command", {}, {}},
    {"Debug", "ActionManager2.ProcessCommands() - Recieved an invalid command", {}, {}}};
const std::vector<LoggedText> kOutOfDateTexts = {
    {"Status", "Pellix Client is out of date, please upgrade to the latest version", {}, {}},
    {"Debug",
     "ActionManager2.ProcessCommands() - Pellix Client is out of date, please upgrade to the "
     "latest version",
     {},
     {}}};

// The declared version decides the texts: 0 is reported as invalid, 2 as out of date, and -1
// raises nothing but the trace. The case names become parts of test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, InvalidTextTest,
    ::testing::Values(InvalidCase{"Empty", {}, kInvalidTexts},
                      InvalidCase{"ThirteenBytes", protocol::Bytes(13, 'P'), kInvalidTexts},
                      InvalidCase{"OtherName", Header("Pellex", 1, 1, 1, 0), kInvalidTexts},
                      InvalidCase{"VersionZero", Header("Pellix", 0, 1, 1, 0), kInvalidTexts},
                      InvalidCase{"VersionTwo", Header("Pellix", 2, 1, 1, 0), kOutOfDateTexts},
                      InvalidCase{"VersionMinusOne", Header("Pellix", -1, 1, 1, 0), {}},
                      InvalidCase{"VersionOneBadLength",
                                  Header("Pellix", 1, 301, 9, -1),
                                  {},
                                  "Command: Ping, Key: 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Key 0 equals the last key of an agent that has not yet taken a command, so this Ping is
// acknowledged as a repeat instead of being refused with -2.
TEST_F(DispatchTest, KeyZeroFirstCountsAsARepeat) {
  Expect({{"PingWithKeyZero", {Command(0, PellixCmdType::Ping)}, {{kAck, 0}}}});
}

// Without StartAgent there is no remote endpoint, so each NAck ends in a traced exception that
// does not leave ProcessCommands. The keys 7, 8 and 9 differ, so each command reaches its handler
// and leaves four lines.
TEST_F(DispatchTest, TraceNamesTheCommandAndItsHandler) {
  agent->ProcessCommands(Command(7, PellixCmdType::Ping));
  agent->ProcessCommands(Command(8, 999));
  agent->ProcessCommands(Command(9, PellixCmdType::Abort));
  const std::vector<std::string> expected = {
      "ActionManager2.ProcessCommands(Valid Command: True, Command: Ping, Key: 7)",
      "ActionManager2.Ping()",
      "ActionManager2.SendNAck( Key: 7 )",
      "ActionManager2.ClientSend() - EXCEPTION: Value cannot be null. (Parameter 'remoteEP')",
      "ActionManager2.ProcessCommands(Valid Command: True, Command: 999, Key: 8)",
      "ActionManager2.ProcessUnsupportedCommand()",
      "ActionManager2.SendNAck( Key: 8 )",
      "ActionManager2.ClientSend() - EXCEPTION: Value cannot be null. (Parameter 'remoteEP')",
      "ActionManager2.ProcessCommands(Valid Command: True, Command: Abort, Key: 9)",
      "ActionManager2.ProcessAbort()",
      "ActionManager2.SendNAck( Key: 9 )",
      "ActionManager2.ClientSend() - EXCEPTION: Value cannot be null. (Parameter 'remoteEP')",
  };
  EXPECT_EQ(log.Texts("Trace"), expected);
}

TEST_F(DispatchTest, ShortOrderIsReportedAndRefused) {
  StartAgent();
  // The block needs 28 bytes, so 27 run out within the last value. The failure is reported once as
  // Debug and once as Status, and the sender still gets a reply.
  EXPECT_EQ(RepliesTo({Command(20, PellixCmdType::ThroughputTest, protocol::Bytes(27, 1))}),
            (std::vector<Reply>{{kError, 20}}));
  const std::string reason = "Unable to read beyond the end of the stream.";
  EXPECT_EQ(log.Count("Debug", "ActionManager2.ProcessThroughputTest() Exception: " + reason), 1u);
  EXPECT_EQ(log.Count("Status", "Throughput Test Exception: " + reason), 1u);
}

// A failure outside the handlers drops the datagram: no reply, and its key is
// not taken as the last one.
TEST_F(DispatchTest, FailureOutsideTheHandlersIsReportedAndTheDatagramDropped) {
  const auto token = agent->Trace.Subscribe([](const std::string& text) {
    // With position 0, rfind works as a prefix test, so only the opening trace of ProcessCommands
    // throws and the handlers' own traces pass.
    if (text.rfind("ActionManager2.ProcessCommands(", 0) == 0) {
      throw std::runtime_error("boom");
    }
  });
  agent->ProcessCommands(Command(5, PellixCmdType::Ping));
  EXPECT_EQ(log.Texts("Status"), std::vector<std::string>{"Rx : Exception - boom"});
  EXPECT_EQ(log.Texts("Debug"),
            std::vector<std::string>{"ActionManager2.ProcessCommands() Exception: boom"});
  EXPECT_EQ(log.Count("Trace", "ActionManager2.Ping()"), 0u);
  agent->Trace.Unsubscribe(token);
  // The same key is sent again on purpose: had the dropped datagram counted as the last one, this
  // Ping would be a repeat and its handler would not run.
  agent->ProcessCommands(Command(5, PellixCmdType::Ping));
  EXPECT_EQ(log.Count("Trace", "ActionManager2.Ping()"), 1u);
}

}  // namespace
}  // namespace pellix::control::testing
