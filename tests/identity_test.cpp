// SPDX-License-Identifier: BSD-2-Clause
// Version, identity, chip identity and reset: the commands on the wire, how the answers are
// assembled, and what each export leaves behind on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel::test {
namespace {

using emu::Bytes;
using emu::Op;

// Works on what the emulated key recorded: a test calls an export, then compares the traffic kept
// by the base fixture with the commands it expects.
class IdentityTest : public EmulatedKeyTest {
 protected:
  // The command codes and lengths that reached the key: the first `n` bytes of each request.
  std::vector<Bytes> Sent(std::size_t n) const {
    std::vector<Bytes> out;
    // The min keeps a request shorter than n whole, so the end iterator never passes its last
    // byte: Sent(2) on a one-byte request gives that one byte.
    for (const Bytes& c : Commands())
      out.emplace_back(c.begin(), c.begin() + std::min(n, c.size()));
    return out;
  }
};

// The byte the emulated key reports and the int the export must make of it.
struct VersionCase {
  std::uint8_t byte;
  int value;
};

class VersionTest : public IdentityTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, BytesWidenWithoutSign) {
  state().version = GetParam().byte;
  // The XOR makes the two bytes differ in every case, so an export that returned the other one's
  // byte would fail: 0x80 becomes 0xDA.
  state().versionEx = static_cast<std::uint8_t>(GetParam().byte ^ 0x5A);
  // No expected value is negative, so an output that was never written cannot pass.
  int version = -1, versionEx = -1;
  ASSERT_EQ(NT_GetIDVersion(&version, ""), RC_OK);
  ASSERT_EQ(NT_GetVersionEx(&versionEx, ""), RC_OK);
  EXPECT_EQ(version, GetParam().value);
  EXPECT_EQ(versionEx, GetParam().value ^ 0x5A);
  // Each is a one-byte request on a report of the key's own length.
  const auto reports = SentReports();
  ASSERT_EQ(reports.size(), 2u);
  // One buffer serves both comparisons. Only byte 1 changes, from 0x01 to 0x05, so the zeros
  // behind it are checked in both reports too.
  Bytes expected(emu::kFactoryFeatureReportLength, 0);
  expected[0] = 2;
  expected[1] = 0x01;
  EXPECT_EQ(reports[0], expected);
  expected[1] = 0x05;
  EXPECT_EQ(reports[1], expected);
  EXPECT_TRUE(LockTakenAndReleased());
}

// The last two values have the top bit set. Read as signed bytes they would widen to -128 and -1
// instead of 128 and 255.
INSTANTIATE_TEST_SUITE_P(Cases, VersionTest,
                         testing::Values(VersionCase{0x00, 0}, VersionCase{0x23, 0x23},
                                         VersionCase{0x80, 128}, VersionCase{0xFF, 255}));

TEST_F(IdentityTest, IdentityWordsAreMostSignificantByteFirst) {
  // Every byte is different, so any swap within a word or between the words shows up. 0x9A also
  // sets the sign bit of the second word.
  state().identity = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  int first = 0, second = 0;
  ASSERT_EQ(GetID(&first, &second, ""), RC_OK);
  EXPECT_EQ(static_cast<std::uint32_t>(first), 0x12345678u);
  EXPECT_EQ(static_cast<std::uint32_t>(second), 0x9ABCDEF0u);
  // 0x9ABCDEF0 does not fit a positive int, so the caller sees a negative number; the comparisons
  // above cast to unsigned for that reason.
  EXPECT_LT(second, 0);
  // Both words must come from a single request.
  EXPECT_EQ(Sent(1), (std::vector<Bytes>{{0x02}}));
}

TEST_F(IdentityTest, TheUDiskRouteCarriesTheSameCommands) {
  AddKeyDisk();
  state().identity = {1, 2, 3, 4, 5, 6, 7, 8};
  int first = 0, second = 0;
  ASSERT_EQ(GetID(&first, &second, kKeyDiskPath), RC_OK);
  EXPECT_EQ(first, 0x01020304);
  EXPECT_EQ(second, 0x05060708);
  // Request length 1 plus the slot; eight bytes back.
  const auto calls = platform().ScsiCalls();
  // One command takes two SCSI calls: the first carries the request out, the second fetches the
  // answer.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].dataOut, (Bytes{0x00, 0x02}));
  EXPECT_EQ(calls[1].record.sptd.DataTransferLength, 8u);
  EXPECT_EQ(ReSet(kKeyDiskPath), RC_OK);
  // GetID's request is in the same record, so only the last command is looked at.
  EXPECT_EQ(Commands().back(), (Bytes{0x20, 0x00}));
}

TEST_F(IdentityTest, ChipIdentityIsWrittenAsUppercaseDigits) {
  // Bytes 0 to 14 hold their own index, which needs a leading zero in every pair; 0xAF puts a
  // letter in both digits.
  for (int i = 0; i < 16; ++i) state().chipId[i] = static_cast<std::uint8_t>(i == 15 ? 0xAF : i);
  // Sixteen bytes give 32 digits and a terminator, 33 characters in all. The 34th is a guard that
  // must still be 'Z' afterwards.
  char text[34];
  std::memset(text, 'Z', sizeof text);
  ASSERT_EQ(GetChipID(text, ""), RC_OK);
  EXPECT_STREQ(text, "000102030405060708090A0B0C0D0EAF");
  EXPECT_EQ(text[33], 'Z');
  EXPECT_EQ(Sent(1), (std::vector<Bytes>{{0x53}}));
}

// One way for GetChipID to fail: arrange prepares the machine before the call, path selects the
// key, and rc is the code that must come back.
struct ChipFailure {
  const char* name;
  std::function<void(emu::Machine&)> arrange;
  const char* path;
  int rc;
};

class ChipIdFailures : public IdentityTest, public testing::WithParamInterface<ChipFailure> {};

TEST_P(ChipIdFailures, LeaveAnEmptyText) {
  GetParam().arrange(machine());
  char text[34];
  std::memset(text, 'Z', sizeof text);
  EXPECT_EQ(GetChipID(text, GetParam().path), GetParam().rc);
  // The explicit length makes this compare all 33 bytes; a C string comparison would stop at the
  // first zero and miss digits left behind it.
  EXPECT_EQ(std::string(text, 33), std::string(33, '\0'));
  EXPECT_EQ(text[33], 'Z');
  EXPECT_TRUE(LockTakenAndReleased());
}

// The cases stop at different stages: no key found, request not sent, answer not received, and an
// answer that arrives but is turned down with RC_STATUS_MARK.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipIdFailures,
    testing::Values(ChipFailure{"NotValid",
                                [](emu::Machine& m) { m.ChooseAnswer(0, 0x53, Bytes(17, 0x00)); },
                                "", RC_STATUS_MARK},
                    ChipFailure{"NoKey", [](emu::Machine&) {}, "\\\\?\\hid#nothing", RC_NO_KEY},
                    ChipFailure{"SendFails", [](emu::Machine& m) { m.Fail(Op::kSetFeature); }, "",
                                RC_SEND_FAILED},
                    ChipFailure{"ReceiveFails", [](emu::Machine& m) { m.Fail(Op::kGetFeature); },
                                "", RC_RECEIVE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

// The wrapper gives exports with different parameters one signature, so a single test body can run
// them all.
struct NoKeyCase {
  const char* name;
  std::function<int(const char*)> call;
};

class NoKeyTest : public IdentityTest, public testing::WithParamInterface<NoKeyCase> {};

TEST_P(NoKeyTest, TakesAndReleasesTheLockAndSendsNothing) {
  // The lock is expected even though the search finds nothing, so the lookup itself happens under
  // it.
  EXPECT_EQ(GetParam().call("\\\\?\\hid#vid_3689&pid_3689#gone"), RC_NO_KEY);
  EXPECT_TRUE(LockTakenAndReleased());
  EXPECT_EQ(machine().Count(Op::kSetFeature), 0u);
  EXPECT_EQ(machine().Count(Op::kGetFeature), 0u);
  EXPECT_TRUE(Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Exports, NoKeyTest,
    testing::Values(NoKeyCase{"NT_GetIDVersion",
                              [](const char* p) {
                                // A changed output makes the wrapper return 1 in place of rc,
                                // which the test then compares with RC_NO_KEY.
                                int v = 7;
                                const int rc = NT_GetIDVersion(&v, p);
                                return v == 7 ? rc : 1;  // the output stays untouched
                              }},
                    NoKeyCase{"NT_GetVersionEx",
                              [](const char* p) {
                                int v = 7;
                                const int rc = NT_GetVersionEx(&v, p);
                                return v == 7 ? rc : 1;
                              }},
                    NoKeyCase{"GetID",
                              [](const char* p) {
                                int a = 7, b = 7;
                                const int rc = GetID(&a, &b, p);
                                return a == 7 && b == 7 ? rc : 1;
                              }},
                    NoKeyCase{"ReSet", [](const char* p) { return ReSet(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The refused reset counts in resets because it did reach the key: SecondRefused expects two on
// the wire.
struct ResetCase {
  const char* name;
  int refused;  // which reset (1..4) answers status 1; 0 for none
  int rc;
  std::size_t resets;
};

class ResetTest : public IdentityTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, StopsAtTheFirstRefusedReset) {
  const ResetCase& c = GetParam();
  if (c.refused > 0) {
    // Good answers are queued ahead of the refusal: refused = 4 queues three 0x00 and then one
    // 0x01. With refused = 1 there are none to queue, so this call is skipped.
    if (c.refused > 1) machine().ChooseAnswer(0, 0x20, Bytes{0x00}, c.refused - 1);
    machine().ChooseAnswer(0, 0x20, Bytes{0x01});
  }
  EXPECT_EQ(ReSet(""), c.rc);
  // A version request goes out before the first reset.
  std::vector<Bytes> expected = {{0x01, 0x00}};
  for (std::size_t i = 0; i < c.resets; ++i) expected.push_back({0x20, 0x00});
  EXPECT_EQ(Sent(2), expected);
  // One hold across all commands; the key opened for each.
  EXPECT_TRUE(LockTakenAndReleased());
  EXPECT_EQ(machine().Count(Op::kLockWait), 1u);
  // AllDone sends five commands, so ten opens; FirstRefused sends two, so four.
  EXPECT_EQ(machine().Count(Op::kOpen, "hid0"), 2 * (1 + c.resets));  // walk + open each
}

// Four resets are the full run, so AllDone and FourthRefused look the same on the wire and differ
// only in the return code.
INSTANTIATE_TEST_SUITE_P(Cases, ResetTest,
                         testing::Values(ResetCase{"AllDone", 0, RC_OK, 4},
                                         ResetCase{"FirstRefused", 1, RC_COMMAND_REFUSED, 1},
                                         ResetCase{"SecondRefused", 2, RC_COMMAND_REFUSED, 2},
                                         ResetCase{"FourthRefused", 4, RC_COMMAND_REFUSED, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityTest, ResetWhoseVersionFailsSendsNoReset) {
  // The failure hits the answer to the version request, the first one ReSet waits for.
  machine().Fail(Op::kGetFeature);
  EXPECT_EQ(ReSet(""), RC_RECEIVE_FAILED);
  EXPECT_EQ(Sent(1), (std::vector<Bytes>{{0x01}}));
}

TEST_F(IdentityTest, UnknownCommandsAreRefusedWithOneStatusByte) {
  // Talks to the firmware directly, without the library, its lock or a report around the bytes.
  emu::Firmware& firmware = machine().key(0).firmware;
  firmware.Receive(Bytes{0x7E, 1, 2});
  // Comparing whole byte strings also checks that nothing follows the status.
  EXPECT_EQ(firmware.Deliver(), Bytes{emu::kUnknownCommandStatus});
}

}  // namespace
}  // namespace quorbel::test
