// SPDX-License-Identifier: BSD-2-Clause
// The transform register: what the seven exports send and return (the emulator's four
// functions are in emulator/firmware_register_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace {

using quorbel::emu::Bytes;

// --- through the library ------------------------------------------------------------------

namespace emu = quorbel::emu;
using quorbel::test::EmulatedKeyTest;

// Calls the register exports against an emulated key and checks the bytes that went out, the
// integer that came back and the lock around them. A test calls an export, then reads the recorded
// traffic through Commands() and Ops(). The emulated key keeps its register answer between calls,
// so a write can be followed by sRead, and a test can plant an answer before reading. The failure
// table at the end breaks one operation at a time and checks that the caller's integer survives.
class RegisterKeyTest : public EmulatedKeyTest {};

using WriteBack = int (*)(int, int*, const char*);

struct WriteBackCase {
  const char* name;
  WriteBack call;
  std::uint8_t code;
  std::uint32_t answer;  // the emulator's answer to 0x12345678 (docs/emulator.md)
};

class RegisterWriteBack : public RegisterKeyTest,
                          public testing::WithParamInterface<WriteBackCase> {};

TEST_P(RegisterWriteBack, SendsTheValueLeastSignificantFirstAndReadsTheAnswerUnderOneHold) {
  const WriteBackCase& c = GetParam();
  int answer = 0;
  ASSERT_EQ(c.call(0x12345678, &answer, ""), RC_OK);
  // Compared unsigned because answers such as 0xBFE8DDF9 do not fit a positive int.
  EXPECT_EQ(static_cast<std::uint32_t>(answer), c.answer);

  const std::vector<Bytes> commands = Commands();
  ASSERT_EQ(commands.size(), 1u) << "the read must send no request";
  // The recorded command runs on to the end of the report, so only the code and the four value
  // bytes are compared.
  EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 5),
            (Bytes{c.code, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Ops(emu::Op::kGetFeature).size(), 1u);
  // A single wait shows that write and read share one hold; with two, another caller's write could
  // replace the answer in between.
  EXPECT_EQ(Ops(emu::Op::kLockWait).size(), 1u);
  EXPECT_TRUE(LockTakenAndReleased());
}

INSTANTIATE_TEST_SUITE_P(
    Exports, RegisterWriteBack,
    testing::Values(WriteBackCase{"sWriteEx", sWriteEx, 0x03, 0xBFE8DDF9},
                    WriteBackCase{"sWrite_2Ex", sWrite_2Ex, 0x04, 0x7620FD0D},
                    WriteBackCase{"sWriteEx_New", sWriteEx_New, 0x0A, 0x8BADCFF1},
                    WriteBackCase{"sWrite_2Ex_New", sWrite_2Ex_New, 0x0B, 0x078083C4}),
    [](const testing::TestParamInfo<WriteBackCase>& info) { return std::string(info.param.name); });

struct WriteOnlyCase {
  const char* name;
  int (*call)(int, const char*);
  std::uint8_t code;
};

class RegisterWriteOnly : public RegisterKeyTest,
                          public testing::WithParamInterface<WriteOnlyCase> {};

TEST_P(RegisterWriteOnly, SendsOneRequestAndReadsNothing) {
  const WriteOnlyCase& c = GetParam();
  // -2 is 0xFFFFFFFE in two's complement, so FE goes out first and three FF bytes follow.
  ASSERT_EQ(c.call(-2, ""), RC_OK);
  const std::vector<Bytes> commands = Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 5),
            (Bytes{c.code, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(Ops(emu::Op::kGetFeature).empty());
  EXPECT_TRUE(LockTakenAndReleased());

  // The answer the write left is what sRead reads.
  int answer = 0;
  // Must come after the check for no feature reads, since sRead makes one itself.
  ASSERT_EQ(sRead(&answer, ""), RC_OK);
  // The integer is split back into bytes and compared with the key's own state, so no answer has
  // to be written out here.
  EXPECT_EQ(
      Bytes(state().registerAnswer.begin(), state().registerAnswer.end()),
      (Bytes{static_cast<std::uint8_t>(answer), static_cast<std::uint8_t>(answer >> 8),
             static_cast<std::uint8_t>(answer >> 16), static_cast<std::uint8_t>(answer >> 24)}));
}

INSTANTIATE_TEST_SUITE_P(Exports, RegisterWriteOnly,
                         testing::Values(WriteOnlyCase{"sWrite", sWrite, 0x03},
                                         WriteOnlyCase{"sWrite_2", sWrite_2, 0x04}),
                         [](const testing::TestParamInfo<WriteOnlyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RegisterKeyTest, ReadSendsNothingAndTakesTheAnswerLeastSignificantFirst) {
  state().registerAnswer = {0x78, 0x56, 0x34, 0x12};
  int answer = 0;
  ASSERT_EQ(sRead(&answer, ""), RC_OK);
  EXPECT_EQ(answer, 0x12345678);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Ops(emu::Op::kSetFeature).empty());

  // The fourth byte holds the sign bit, so four FF bytes must come back as -1, not as a larger
  // positive number.
  state().registerAnswer = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(sRead(&answer, ""), RC_OK);
  EXPECT_EQ(answer, -1);
}

TEST_F(RegisterKeyTest, ReadOverTheKeyDiskSkipsTheDataOutPhase) {
  AddKeyDisk();
  state().registerAnswer = {1, 0, 0, 0x80};
  int answer = 0;
  ASSERT_EQ(sRead(&answer, quorbel::test::kKeyDiskPath), RC_OK);
  EXPECT_EQ(answer, static_cast<int>(0x80000001u));
  // One call, and it is data in: with no request there is no data-out record before it.
  ASSERT_EQ(platform().ScsiCalls().size(), 1u);
  EXPECT_EQ(platform().ScsiCalls()[0].record.sptd.DataIn, quorbel::kScsiDataIn);
}

// Every failure leaves the caller's integer as it was.
struct FailureCase {
  const char* name;
  std::optional<emu::Op> fail;  // the operation made to fail, every time
  const char* keyPath;
  int readResult;              // sRead
  int writeBackResult;         // sWriteEx
  std::size_t writeBackReads;  // feature report reads of sWriteEx
};

class RegisterFailure : public RegisterKeyTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(RegisterFailure, LeavesTheAnswerUntouched) {
  const FailureCase& c = GetParam();
  // The failure is permanent, so it meets both sRead and the sWriteEx that follows.
  if (c.fail) machine().FailAlways(*c.fail);
  int answer = 0x5A5A5A5A;
  EXPECT_EQ(sRead(&answer, c.keyPath), c.readResult);
  // Where only sending fails, sRead succeeds and rightly overwrites the integer.
  if (c.readResult != RC_OK) {
    EXPECT_EQ(answer, 0x5A5A5A5A);
  }
  // Drops the reads made by sRead; otherwise ReceiveFails would count two feature reads instead of
  // the one from sWriteEx.
  machine().ClearTraffic();
  answer = 0x5A5A5A5A;
  EXPECT_EQ(sWriteEx(7, &answer, c.keyPath), c.writeBackResult);
  EXPECT_EQ(answer, 0x5A5A5A5A);
  EXPECT_EQ(Ops(emu::Op::kGetFeature).size(), c.writeBackReads);
  EXPECT_TRUE(LockTakenAndReleased());
}

// A read that was tried and failed still counts as one, while a failed open or send stops sWriteEx
// before it reads.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterFailure,
    testing::Values(FailureCase{"NoKey", emu::Op::kOpen, "", RC_NO_KEY, RC_NO_KEY, 0},
                    FailureCase{"NoSuchPath", std::nullopt, "/dev/no-such-key", RC_NO_KEY,
                                RC_NO_KEY, 0},
                    // sRead sends nothing, so only the write back fails
                    FailureCase{"SendFails", emu::Op::kSetFeature, "", RC_OK, RC_SEND_FAILED, 0},
                    FailureCase{"ReceiveFails", emu::Op::kGetFeature, "", RC_RECEIVE_FAILED,
                                RC_RECEIVE_FAILED, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
