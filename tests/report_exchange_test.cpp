// SPDX-License-Identifier: BSD-2-Clause
// Carrying one request and one response: the route a key path takes, the HID reports and SCSI
// records on the wire, how failures map to codes, and the report capacity.
#include "access/report_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"
#include "support/hex.h"
#include "support/key_disk_record.h"

namespace quorbel::test {
namespace {

using emu::Bytes;
using emu::Op;

// Sends single requests through KeyCommand to an emulated key and checks what reached the wire,
// what came back and which code was returned. Request() builds a buffer with a slot byte in front,
// Exchange() passes it on, and the path decides between HID feature reports and SCSI records to
// the key disk. Tests shape the device first, by report length, chosen answer or planned failure,
// then make the call and read the recorded traffic. Response buffers often start as 0xCC, so that
// bytes written as zero can be told from bytes never written. OpensBalanced() checks that handles
// are closed on success and on failure.
class ReportExchangeTest : public EmulatedKeyTest {
 protected:
  // A request buffer of `length` bytes after the slot: the slot, then `code`, then 1, 2, 3...
  static Bytes Request(int length, std::uint8_t code = 0x01, std::uint8_t slot = 0x00) {
    // The length a caller passes does not count the slot, so the buffer is one byte longer.
    Bytes r(static_cast<std::size_t>(length) + 1, 0);
    r[0] = slot;
    if (length >= 1) r[1] = code;
    // Counting starts after the code: Request(3) gives 00 01 01 02, which is slot, code, 1, 2.
    // Values wrap past 255 in long requests.
    for (int i = 2; i <= length; ++i) r[i] = static_cast<std::uint8_t>(i - 1);
    return r;
  }

  int Exchange(const std::string& path, const Bytes& request, int requestLength, Bytes* response,
               int responseLength) {
    // The response length is passed apart from the buffer's size, so a test can ask for less than
    // the buffer holds, or for nothing.
    return KeyCommand(path.c_str(), request.data(), requestLength, response->data(),
                      responseLength);
  }

  bool OpensBalanced() const {
    std::size_t opened = 0;
    // Failed opens give no handle to close, so only successful ones are weighed against the
    // closes.
    for (const auto& e : Ops(Op::kOpen)) opened += e.ok;
    return opened == machine().Count(Op::kClose);
  }
};

// In \\.\E: the colon is the sixth character, at index 5. Longer paths still match, as the test
// looks at that position alone; "abcd:" has its colon at index 4 and "E:" is too short.
TEST(KeyPathRoute, SixCharactersWithAColonAtIndexFiveTakeTheUDiskRoute) {
  struct Case {
    const char* path;
    bool udisk;
  } cases[] = {
      {"\\\\.\\E:", true},
      {"abcde:", true},
      {"\\\\.\\E:\\x", true},
      {"\\\\.\\E", false},
      {"abcd:", false},
      {"", false},
      {"\\\\?\\hid#vid_3689&pid_3689#1", false},
      {"E:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUDiskPath(c.path), c.udisk) << c.path;
}

TEST_F(ReportExchangeTest, TheRouteFollowsThePathAlone) {
  AddKeyDisk();
  // A HID device whose path is five characters ending in a colon: still the HID route.
  emu::HidDeviceSpec shortPath;
  // One character short of the key disk form, so a route chosen by a trailing colon would go wrong
  // here.
  shortPath.path = "abcd:";
  const int shortKey = AddKey(shortPath);
  struct Case {
    std::string path;
    bool udisk;
    // Index of the emulated key expected to answer; the key disk leads to key 0, the same key as
    // the first HID device.
    int key;
  } cases[] = {
      {kKeyDiskPath, true, 0}, {"", false, 0}, {HidPath(0), false, 0}, {"abcd:", false, shortKey}};
  for (const Case& c : cases) {
    // The counts below are per case, so traffic of the case before must go.
    machine().ClearTraffic();
    Bytes response(1);
    ASSERT_EQ(Exchange(c.path, Request(1), 1, &response, 1), RC_OK) << c.path;
    // The key disk route takes two SCSI commands, one out and one in, where the HID route sends
    // one feature report. Comparing truth values checks both that the right route was used and
    // that the other was not.
    EXPECT_EQ(machine().Count(Op::kScsi) == 2, c.udisk) << c.path;
    EXPECT_EQ(machine().Count(Op::kSetFeature) == 1, !c.udisk) << c.path;
    EXPECT_EQ(Commands(c.key).size(), 1u) << c.path;
    // The version is read from the state of the expected key, which ties the answer to that
    // device.
    EXPECT_EQ(response[0], state(c.key).version) << c.path;
  }
}

TEST_F(ReportExchangeTest, HidReportCarriesReportIdTwoAndTheWholeFeatureLength) {
  // The feature length includes the report ID, so nine leaves eight bytes for the request.
  machine().hid(0).spec.featureReportLength = 9;
  // Twelve bytes are offered so that the answer has to be cut at the report's nine.
  machine().ChooseAnswer(0, 0x01, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // The slot byte is replaced by the report ID on this route.
  const Bytes request = Request(3, 0x01, /*slot=*/0x77);
  Bytes response(10, 0xCC);
  ASSERT_EQ(Exchange("", request, 3, &response, 10), RC_OK);

  const auto sent = SentReports();
  ASSERT_EQ(sent.size(), 1u);
  // Report ID 2, the three request bytes 01 01 02, then zeros up to the full nine bytes; slot 0x77
  // appears nowhere.
  EXPECT_EQ(sent[0], (Bytes{2, 0x01, 1, 2, 0, 0, 0, 0, 0}));
  const auto read = Ops(Op::kGetFeature);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].featureLength, 9u);
  // Nine report bytes from byte 0, and a tenth the report never held.
  EXPECT_EQ(response, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  EXPECT_TRUE(OpensBalanced());
}

// The two counts are kept per direction so that one table serves both routes.
struct LengthCase {
  bool udisk;
  int requestLength;
  int responseLength;
  std::size_t sends;     // feature reports out, or data-out phases
  std::size_t receives;  // feature reports in, or data-in phases
};

class ExchangeLengths : public ReportExchangeTest,
                        public testing::WithParamInterface<LengthCase> {};

TEST_P(ExchangeLengths, ZeroLengthsSkipTheirPhase) {
  const LengthCase& c = GetParam();
  AddKeyDisk();
  const std::string path = c.udisk ? kKeyDiskPath : "";
  Bytes response(8, 0xCC);
  // The buffer holds a whole register write, code 0x03 and four bytes, whatever length is passed;
  // a length of 0 must keep it from being sent.
  ASSERT_EQ(Exchange(path, Request(5, 0x03), c.requestLength, &response, c.responseLength), RC_OK);
  std::size_t sends = 0, receives = 0;
  if (c.udisk) {
    // On the key disk route the direction is read from each record, as both phases are the same
    // kind of operation.
    for (const auto& call : platform().ScsiCalls()) {
      (call.record.sptd.DataIn == kScsiDataOut ? sends : receives) += 1;
    }
  } else {
    sends = machine().Count(Op::kSetFeature);
    receives = machine().Count(Op::kGetFeature);
  }
  EXPECT_EQ(sends, c.sends);
  EXPECT_EQ(receives, c.receives);
  // The key is opened and closed even when nothing travels.
  EXPECT_GE(machine().Count(Op::kOpen), 1u);
  EXPECT_TRUE(OpensBalanced());
  // With no response asked for, not even zeros may be written to the caller's buffer.
  if (c.responseLength == 0) {
    EXPECT_EQ(response, Bytes(8, 0xCC));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeLengths,
                         testing::Values(LengthCase{false, 0, 4, 0, 1},
                                         LengthCase{false, 5, 0, 1, 0},
                                         LengthCase{false, 0, 0, 0, 0},
                                         LengthCase{true, 0, 4, 0, 1}, LengthCase{true, 5, 0, 1, 0},
                                         LengthCase{true, 0, 0, 0, 0}));

TEST_F(ReportExchangeTest, RegisterReadWithNoRequestDeliversTheCurrentAnswer) {
  // Planted directly, so the four bytes can only come from the register and must arrive in stored
  // order.
  state().registerAnswer = {0xDE, 0xAD, 0xBE, 0xEF};
  Bytes response(4);
  ASSERT_EQ(Exchange("", Request(0), 0, &response, 4), RC_OK);
  EXPECT_EQ(response, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_TRUE(Commands().empty());
}

// The two CDBs written out: data out carries L = request length + 1 in bytes 3 and 4, data in
// carries the response length in bytes 5 and 6, low byte first in both.
struct ScsiCase {
  int requestLength;
  int responseLength;
  const char* outCdb;
  const char* inCdb;
};

class UDiskRecords : public ReportExchangeTest, public testing::WithParamInterface<ScsiCase> {};

// Follows one exchange through both records, the firmware's view of the command and the response.
// The phase number doubles as the expected direction, 0 for data out and 1 for data in, so the
// order of the records is checked too.
TEST_P(UDiskRecords, RecordsAndCdbsAreFilledAsTheDeviceExpects) {
  const ScsiCase& c = GetParam();
  AddKeyDisk();
  machine().hid(0).spec.featureReportLength = 400;  // irrelevant here, but the firmware is asked
  machine().ChooseAnswer(0, 0x01, Bytes(static_cast<std::size_t>(c.responseLength), 0x42));
  const Bytes request = Request(c.requestLength, 0x01, /*slot=*/0x5A);
  Bytes response(static_cast<std::size_t>(c.responseLength));
  ASSERT_EQ(Exchange(kKeyDiskPath, request, c.requestLength, &response, c.responseLength), RC_OK);

  const auto calls = platform().ScsiCalls();
  ASSERT_EQ(calls.size(), 2u);
  // The slot is part of the transfer: 11 request bytes make 12, written 0C 00, and 300 make 301,
  // written 2D 01. The response length has no such extra: 260 is 0x104, written 04 01.
  const std::uint32_t l = static_cast<std::uint32_t>(c.requestLength) + 1;
  const std::uint32_t n = static_cast<std::uint32_t>(c.responseLength);
  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase);
    const ScsiPassThroughDirect& s = calls[phase].record.sptd;
    // Checks the parts of the record that do not depend on the phase.
    ExpectTheKeyDiskRecordForm(s);
    EXPECT_EQ(s.CdbLength, 16);
    EXPECT_EQ(s.DataIn, phase);
    EXPECT_EQ(s.DataTransferLength, phase == 0 ? l : n);
    Bytes cdb(s.Cdb, s.Cdb + 16);
    EXPECT_EQ(cdb, quorbel::test::FromHex(phase == 0 ? c.outCdb : c.inCdb));
  }
  // The slot travels with the request; the firmware sees the bytes after it.
  EXPECT_EQ(calls[0].dataOut, request);
  ASSERT_EQ(Commands().size(), 1u);
  // Compared from the second byte on, since the slot is not part of the command the firmware runs.
  EXPECT_EQ(Commands()[0], Bytes(request.begin() + 1, request.end()));
  EXPECT_EQ(response, Bytes(n, 0x42));
  // Buffers handed out for the transfers must all have been given back.
  EXPECT_EQ(platform().OutstandingTransferBuffers(), 0u);
}

// The last case needs both length bytes, so a length cut to eight bits or written high byte first
// would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, UDiskRecords,
    testing::Values(ScsiCase{1, 1, "DD FE 00 02 00 00 00 00 00 00 00 00 00 00 00 00",
                             "D1 FE 00 00 00 01 00 00 00 00 00 00 00 00 00 00"},
                    ScsiCase{11, 17, "DD FE 00 0C 00 00 00 00 00 00 00 00 00 00 00 00",
                             "D1 FE 00 00 00 11 00 00 00 00 00 00 00 00 00 00"},
                    ScsiCase{300, 260, "DD FE 00 2D 01 00 00 00 00 00 00 00 00 00 00 00",
                             "D1 FE 00 00 00 04 01 00 00 00 00 00 00 00 00 00"}));

TEST_F(ReportExchangeTest, ShortDataInLeavesZeros) {
  AddKeyDisk();
  machine().ChooseAnswer(0, 0x01, Bytes{1, 2, 3, 4, 5, 6});
  // The data-in command, opcode D1, delivers only two of the six bytes. The exchange still
  // succeeds, and the missing four must read as zero rather than as the old 0xCC.
  machine().ScsiShortData(0xD1, 2);
  Bytes response(6, 0xCC);
  ASSERT_EQ(Exchange(kKeyDiskPath, Request(1), 1, &response, 6), RC_OK);
  EXPECT_EQ(response, (Bytes{1, 2, 0, 0, 0, 0}));
}

// A case fails in one of two ways: an operation is refused after some have passed, or a SCSI
// command completes with a bad status.
struct FailureCase {
  const char* name;
  bool udisk;
  Op op;
  // With 1, the capability query before the send passes and the one before the receive fails,
  // which separates HidCapsOnSend from HidCapsOnReceive. Not used when statusFor is set.
  int passing;  // operations of that kind that succeed before the failing one
  std::optional<std::uint8_t> statusFor;  // instead: SCSI commands of this opcode end badly
  int rc;
  std::size_t sends;  // phases that reached the key
  std::size_t receives;
};

class ExchangeFailures : public ReportExchangeTest,
                         public testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailures, MapToTheirCodeAndLeaveTheResponseUnwritten) {
  const FailureCase& c = GetParam();
  AddKeyDisk();
  // A check condition is reported by a command that did run, so code that looks only at the call's
  // own result would miss it.
  if (c.statusFor) {
    machine().ScsiStatusFor(*c.statusFor, emu::kScsiCheckCondition);
  } else {
    machine().FailAfter(c.passing, c.op);
  }
  Bytes response(4, 0xCC);
  EXPECT_EQ(Exchange(c.udisk ? kKeyDiskPath : "", Request(3), 3, &response, 4), c.rc);
  // Even where the request was already delivered, a failure must leave the caller's bytes alone.
  EXPECT_EQ(response, Bytes(4, 0xCC));
  std::size_t sends = 0, receives = 0;
  for (const auto& e : machine().Traffic()) {
    if (e.op == Op::kSetFeature && e.ok) ++sends;
    if (e.op == Op::kGetFeature && e.ok) ++receives;
    // A SCSI command counts as delivered only if the call succeeded and its status is zero;
    // direction 0 is data out.
    if (e.op == Op::kScsi && e.ok && e.scsiStatus == 0) (e.dir == 0 ? sends : receives) += 1;
  }
  EXPECT_EQ(sends, c.sends);
  EXPECT_EQ(receives, c.receives);
  EXPECT_TRUE(OpensBalanced());
  EXPECT_EQ(platform().OutstandingTransferBuffers(), 0u);
}

// The HID route reports a failed read as RC_RECEIVE_FAILED, whereas the key disk route returns
// RC_SEND_FAILED for either phase. The send count still tells them apart: 1 when the data-in phase
// failed, 0 when data out did.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFailures,
    testing::Values(
        FailureCase{"HidCapsOnSend", false, Op::kCaps, 0, std::nullopt, RC_SEND_FAILED, 0, 0},
        FailureCase{"HidCapsOnReceive", false, Op::kCaps, 1, std::nullopt, RC_RECEIVE_FAILED, 1, 0},
        FailureCase{"HidSend", false, Op::kSetFeature, 0, std::nullopt, RC_SEND_FAILED, 0, 0},
        FailureCase{"HidReceive", false, Op::kGetFeature, 0, std::nullopt, RC_RECEIVE_FAILED, 1, 0},
        FailureCase{"DataOutRequest", true, Op::kScsi, 0, std::nullopt, RC_SEND_FAILED, 0, 0},
        FailureCase{"DataInRequest", true, Op::kScsi, 1, std::nullopt, RC_SEND_FAILED, 1, 0},
        FailureCase{"DataOutStatus", true, Op::kScsi, 0, 0xDD, RC_SEND_FAILED, 0, 0},
        FailureCase{"DataInStatus", true, Op::kScsi, 0, 0xD1, RC_SEND_FAILED, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportExchangeTest, UDiskDataInFailureSkipsNothingBeforeIt) {
  AddKeyDisk();
  machine().ScsiStatusFor(0xD1, emu::kScsiCheckCondition);
  Bytes response(4, 0xCC);
  EXPECT_EQ(Exchange(kKeyDiskPath, Request(3), 3, &response, 4), RC_SEND_FAILED);
  // The request reached the key before the answer failed.
  EXPECT_EQ(Commands().size(), 1u);
}

struct OversizeCase {
  std::uint16_t featureLength;
  int requestLength;
  int responseLength;
  int rc;
};

class OversizeExchanges : public ReportExchangeTest,
                          public testing::WithParamInterface<OversizeCase> {};

// Requests the report cannot hold whole, and reports longer than the work buffers, are refused
// without sending anything rather than cut off.
TEST_P(OversizeExchanges, AreRefusedWithoutTraffic) {
  // Both buffers are longer than any length in the table, so the lengths alone decide the refusal.
  const OversizeCase& c = GetParam();
  machine().hid(0).spec.featureReportLength = c.featureLength;
  Bytes request = Request(600);
  Bytes response(600, 0xCC);
  EXPECT_EQ(Exchange("", request, c.requestLength, &response, c.responseLength), c.rc);
  EXPECT_EQ(machine().Count(Op::kSetFeature), 0u);
  EXPECT_EQ(machine().Count(Op::kGetFeature), 0u);
  EXPECT_EQ(response, Bytes(600, 0xCC));
  EXPECT_TRUE(Commands().empty());
}

// A nine-byte report holds its ID and eight request bytes; the ninth here is 8, not zero, so it
// cannot be dropped. A 600-byte report is refused even for a five-byte request, because the whole
// report would have to be buffered. With no request the send is skipped and the refusal comes from
// the receive.
INSTANTIATE_TEST_SUITE_P(Cases, OversizeExchanges,
                         testing::Values(OversizeCase{9, 9, 1, RC_SEND_FAILED},
                                         OversizeCase{600, 512, 1, RC_SEND_FAILED},
                                         OversizeCase{600, 5, 1, RC_SEND_FAILED},
                                         OversizeCase{600, 0, 4, RC_RECEIVE_FAILED}));

// Zero bytes past the report's end are let fall: the key receives the same report either way.
TEST_F(ReportExchangeTest, TrailingZeroBytesPastTheReportAreCutOff) {
  machine().hid(0).spec.featureReportLength = 9;
  Bytes request = Request(8);
  // Makes slot plus eleven bytes, three more than the report can carry after its ID.
  request.resize(12, 0);  // request bytes 9 to 11 are zero
  Bytes none;
  ASSERT_EQ(Exchange("", request, 11, &none, 0), RC_OK);
  ASSERT_EQ(machine().Count(Op::kSetFeature), 1u);
  Bytes report = {0x02, 0x01, 1, 2, 3, 4, 5, 6, 7};
  // The recorded command is the report without its ID, eight bytes ending in 7.
  EXPECT_EQ(Commands(), std::vector<Bytes>{Bytes(report.begin() + 1, report.end())});
}

// The largest report the exchange is shown to take, 512 bytes, with a longer answer and a longer
// response buffer: the first 512 bytes are the answer's and the last eight are zeros.
TEST_F(ReportExchangeTest, ResponseBeyondTheWorkBufferReadsAsZeros) {
  machine().hid(0).spec.featureReportLength = 512;
  machine().ChooseAnswer(0, 0x01, Bytes(600, 0x42));
  Bytes response(520, 0xCC);
  ASSERT_EQ(Exchange("", Request(1), 1, &response, 520), RC_OK);
  Bytes expected(520, 0);
  std::fill_n(expected.begin(), 512, 0x42);
  EXPECT_EQ(response, expected);
}

struct CapacityCase {
  const char* name;
  std::uint16_t featureLength;
  bool udiskPath;
  const char* path;  // used when not the key disk
  int rc;
  int capacity;
};

class ReportCapacityTest : public ReportExchangeTest,
                           public testing::WithParamInterface<CapacityCase> {};

// Capacity is the feature length less five, so 261 gives 256 and 105 gives 100. The value is asked
// for without sending anything to the key.
TEST_P(ReportCapacityTest, IsTheFeatureLengthLessFive) {
  const CapacityCase& c = GetParam();
  AddKeyDisk();
  machine().hid(0).spec.featureReportLength = c.featureLength;
  // A value no success could give, so a failed call that wrote to the output would be seen.
  int capacity = -1;
  EXPECT_EQ(ReportCapacity(c.udiskPath ? kKeyDiskPath : c.path, &capacity), c.rc);
  EXPECT_EQ(capacity, c.capacity);
  EXPECT_TRUE(OpensBalanced());
  EXPECT_EQ(machine().Count(Op::kSetFeature) + machine().Count(Op::kScsi), 0u);
}

// The HID cases are named by no single rule: Hid261 carries the report length, Hid100 the
// capacity. A key disk path gives no capacity and fails with RC_SEND_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportCapacityTest,
    testing::Values(CapacityCase{"Hid261", 261, false, "", RC_OK, 256},
                    CapacityCase{"Hid100", 105, false, "", RC_OK, 100},
                    CapacityCase{"UDisk", 261, true, nullptr, RC_SEND_FAILED, -1},
                    CapacityCase{"NoKey", 261, false, "\\\\?\\hid#nothing", RC_NO_KEY, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportExchangeTest, EmptyPathWithNoKeyFindsNothingToOpen) {
  // The empty path means a search for a key; with none present the call must end before any open
  // is tried, unlike a path whose open fails.
  machine().hid(0).present = false;
  Bytes response(1, 0xCC);
  EXPECT_EQ(Exchange("", Request(1), 1, &response, 1), RC_NO_KEY);
  EXPECT_EQ(machine().Count(Op::kOpen), 0u);
  int capacity = -1;
  EXPECT_EQ(ReportCapacity("", &capacity), RC_NO_KEY);
  EXPECT_EQ(capacity, -1);
}

}  // namespace
}  // namespace quorbel::test
