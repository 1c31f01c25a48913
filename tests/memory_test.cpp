// SPDX-License-Identifier: BSD-2-Clause
// Protected memory: what YRead, YWrite, YReadString, YWriteString, SetReadPassword and
// SetWritePassword send and return (the emulator's block commands are in
// emulator/firmware_memory_test.cpp).
#include "storage/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "platform/emulated/emulated_platform.h"
#include "quorbel.h"
#include "support/emulated_key.h"

namespace {

using quorbel::emu::Bytes;

// --- host side without a key -------------------------------------------------------------

TEST(MemoryFactory, PasswordsAreTheDocumentedOnes) {
  // FFFFFFFF and FFFFFFFF: the read pair at 2032, the write pair at 2040.
  const auto state = quorbel::emu::KeyState::Factory();
  const std::vector<std::uint8_t> factory(8, 0xFF);
  EXPECT_EQ(std::vector<std::uint8_t>(state.memory.begin() + 2032, state.memory.begin() + 2040),
            factory);
  EXPECT_EQ(std::vector<std::uint8_t>(state.memory.begin() + 2040, state.memory.begin() + 2048),
            factory);
}

TEST(PasswordPair, WordsGoMostSignificantByteFirst) {
  // Each text is read as a hexadecimal 32-bit word, in either case, and stored high byte first.
  // The first word fills bytes 0 to 3 and the second bytes 4 to 7.
  const quorbel::PasswordBlock block = quorbel::ParsePasswordPair("12345678", "9abcdef0");
  EXPECT_EQ(block, (quorbel::PasswordBlock{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
  // Short texts are plain values; only the last eight characters of a long one count.
  EXPECT_EQ(quorbel::ParsePasswordPair("1", "1FFFFFFFF"),
            (quorbel::PasswordBlock{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
  // An empty text and a null pointer both count as zero.
  EXPECT_EQ(quorbel::ParsePasswordPair("", nullptr), quorbel::PasswordBlock{});
}

TEST(PieceSizes, FollowTheCapacityAroundOneHundred) {
  // Below a capacity of 100 the pieces are fixed at 16 bytes for reading and 8 for writing, and a
  // negative capacity falls in this group too. From 100 on, a read piece is the whole capacity and
  // a write piece 8 less, because a write block also carries the 8-byte password: 100 gives 92.
  EXPECT_EQ(quorbel::ReadPieceSize(99), 16);
  EXPECT_EQ(quorbel::WritePieceSize(99), 8);
  EXPECT_EQ(quorbel::ReadPieceSize(100), 100);
  EXPECT_EQ(quorbel::WritePieceSize(100), 92);
  EXPECT_EQ(quorbel::ReadPieceSize(-5), 16);
}

// --- through the library, from the emulator's traffic record ---------------------------

using quorbel::test::EmulatedKeyTest;
namespace emu = quorbel::emu;

constexpr char kPw[] = "FFFFFFFF";  // the factory passwords, both words

// A block as the key received it: the address bytes as they travel (the high byte times two,
// then the low byte: 2000 = 0x7D0 travels as 0x0ED0) and the length.
struct Piece {
  int wire;
  int length;
  // Lets whole lists of blocks be compared in one expectation.
  bool operator==(const Piece&) const = default;
};

// Prints a mismatching block with its address in hexadecimal, as the tables write the larger ones,
// and switches back to decimal for the length.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{0x" << std::hex << p.wire << std::dec << ", " << p.length << "}";
}

// The memory blocks among the requests that reached the key, in order.
std::vector<Piece> MemoryBlocks(const std::vector<Bytes>& commands, std::uint8_t code) {
  // Byte 0 of a command is its code, bytes 1 and 2 the address and byte 3 the length. Anything
  // shorter or with another code is skipped. The address bytes are joined as they travelled, so
  // 0x0E and 0xD0 become 0x0ED0 and not 2000.
  std::vector<Piece> out;
  for (const Bytes& c : commands) {
    if (c.size() < 4 || c[0] != code) continue;
    out.push_back(Piece{c[1] << 8 | c[2], c[3]});
  }
  return out;
}

class MemoryKeyTest : public EmulatedKeyTest {
 protected:
  MemoryKeyTest() {
    // Fills the data area with a pattern in which any 256 neighbouring bytes differ, so data taken
    // from a slightly wrong address shows up. The loop stops at 2032 to leave the two passwords
    // alone.
    for (int i = 0; i < 2032; ++i) state().memory[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  void SetCapacity(int capacity) {
    // The library's capacity is the feature report length less 5 bytes of overhead, so a capacity
    // of 99 needs a report of 104 bytes.
    machine().hid(0).spec.featureReportLength = static_cast<std::uint16_t>(capacity + 5);
  }
  Bytes MemoryAt(int address, int length) {
    return Bytes(state().memory.begin() + address, state().memory.begin() + address + length);
  }
  // Failed attempts to open count as contact too, whereas OpenedCount takes only the successful
  // ones, which are those that need a matching close.
  bool KeyContacted() const { return !Ops(emu::Op::kOpen).empty(); }
  std::size_t OpenedCount() const {
    std::size_t n = 0;
    for (const emu::TrafficEntry& e : Ops(emu::Op::kOpen)) n += e.ok ? 1 : 0;
    return n;
  }
};

enum class Call { kRead, kWrite, kReadString, kWriteString };

struct PieceCase {
  const char* name;
  Call call;
  int capacity;
  int address;
  int length;
  int result;
  std::vector<Piece> blocks;  // the blocks that reached the key
  bool contacted;             // whether the key was opened at all
};

class MemoryPieces : public MemoryKeyTest, public testing::WithParamInterface<PieceCase> {};

TEST_P(MemoryPieces, SendsTheseBlocksAndMovesTheBytes) {
  // One body serves all four calls. The table gives plain addresses for the call and wire
  // addresses for the blocks, which differ from 256 upwards.
  const PieceCase& c = GetParam();
  SetCapacity(c.capacity);
  // Negative lengths are passed to the library as they are, but the test's own buffer and
  // comparisons need a size of at least 0.
  const int span = std::max(c.length, 0);
  // The whole memory is kept, passwords included, so that a write can be shown to change its own
  // range and nothing else.
  const Bytes before(state().memory.begin(), state().memory.end());
  Bytes buffer(static_cast<std::size_t>(span) + 1, 0xEE);  // one guard byte
  // Letters contain no NUL, so the text built from them has exactly `span` characters, which is
  // how YWriteString learns its length.
  for (int i = 0; i < span; ++i) buffer[i] = static_cast<std::uint8_t>('a' + i % 26);
  const std::string text(reinterpret_cast<const char*>(buffer.data()), span);
  int rc = 0;
  switch (c.call) {
    case Call::kRead:
      rc = YRead(buffer.data(), static_cast<short>(c.address), static_cast<short>(c.length), kPw,
                 kPw, "");
      break;
    case Call::kWrite:
      rc = YWrite(buffer.data(), static_cast<short>(c.address), static_cast<short>(c.length), kPw,
                  kPw, "");
      break;
    case Call::kReadString:
      rc = YReadString(reinterpret_cast<char*>(buffer.data()), static_cast<short>(c.address),
                       c.length, kPw, kPw, "");
      break;
    case Call::kWriteString:
      rc = YWriteString(text.c_str(), static_cast<short>(c.address), kPw, kPw, "");
      break;
  }
  EXPECT_EQ(rc, c.result);
  const bool reading = c.call == Call::kRead || c.call == Call::kReadString;
  // Code 0x10 marks the read blocks and 0x11 the write blocks.
  EXPECT_EQ(MemoryBlocks(Commands(), reading ? 0x10 : 0x11), c.blocks);
  EXPECT_EQ(KeyContacted(), c.contacted);
  EXPECT_EQ(buffer[span], 0xEE) << "wrote past the caller's buffer";
  // For a refused call the code, the blocks and the guard byte are all there is to check; what
  // follows compares moved data.
  if (rc != RC_OK) return;
  if (reading) {
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + span), MemoryAt(c.address, span));
  } else {
    // The expected image is the old memory with the sent bytes laid over it at the address.
    Bytes expected = before;
    std::copy_n(buffer.begin(), span, expected.begin() + c.address);
    EXPECT_EQ(Bytes(state().memory.begin(), state().memory.end()), expected);
  }
}

// Reads are cut from their start: 20 bytes at 5 go as 16 and 4. Writes first run up to a multiple
// of the piece size: 20 bytes at 5 go as 3, 8, 8 and 1. In Write120Unaligned the pieces are 12,
// 112, 112 and 64, and the last starts at 336 = 0x150, which travels as 0x0250. A read ending at
// 2041 is refused before contact, while one ending at 2034 is refused only once the key is open.
// Lengths of 0 or less succeed without sending a block.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryPieces,
    testing::Values(
        PieceCase{"Read99", Call::kRead, 99, 5, 20, RC_OK, {{5, 16}, {21, 4}}, true},
        PieceCase{
            "Write99", Call::kWrite, 99, 5, 20, RC_OK, {{5, 3}, {8, 8}, {16, 8}, {24, 1}}, true},
        PieceCase{
            "Read100", Call::kRead, 100, 0, 250, RC_OK, {{0, 100}, {100, 100}, {200, 50}}, true},
        PieceCase{
            "Write100", Call::kWrite, 100, 0, 200, RC_OK, {{0, 92}, {92, 92}, {184, 16}}, true},
        PieceCase{
            "Read120", Call::kRead, 120, 0, 300, RC_OK, {{0, 120}, {120, 120}, {240, 60}}, true},
        PieceCase{
            "Write120", Call::kWrite, 120, 0, 300, RC_OK, {{0, 112}, {112, 112}, {224, 76}}, true},
        PieceCase{"Write120Unaligned",
                  Call::kWrite,
                  120,
                  100,
                  300,
                  RC_OK,
                  {{100, 12}, {112, 112}, {224, 112}, {0x0250, 64}},
                  true},
        PieceCase{"WriteWithinOnePiece", Call::kWrite, 99, 9, 5, RC_OK, {{9, 5}}, true},
        PieceCase{"WriteLastByte", Call::kWrite, 99, 2031, 1, RC_OK, {{0x0EEF, 1}}, true},
        PieceCase{"WritePastData", Call::kWrite, 99, 2032, 1, RC_ADDRESS_RANGE, {}, false},
        PieceCase{"WriteNegativeAddress", Call::kWrite, 99, -1, 4, RC_ADDRESS_RANGE, {}, false},
        PieceCase{"ReadLastByte", Call::kRead, 99, 2031, 1, RC_OK, {{0x0EEF, 1}}, true},
        PieceCase{
            "ReadPastDataRefusedByBlock", Call::kRead, 99, 2032, 1, RC_ADDRESS_RANGE, {}, true},
        PieceCase{"ReadBlockEndsPastData", Call::kRead, 99, 2030, 4, RC_BLOCK_RANGE, {}, true},
        PieceCase{"ReadEndsAt2041", Call::kRead, 99, 2031, 10, RC_ADDRESS_RANGE, {}, false},
        PieceCase{"ReadNegativeAddress", Call::kRead, 99, -3, 4, RC_ADDRESS_RANGE, {}, false},
        PieceCase{"ReadPieceTooLong", Call::kRead, 300, 0, 300, RC_BLOCK_TOO_LONG, {}, true},
        PieceCase{"ReadString32",
                  Call::kReadString,
                  99,
                  2000,
                  32,
                  RC_OK,
                  {{0x0ED0, 16}, {0x0EE0, 16}},
                  true},
        PieceCase{"ReadString33", Call::kReadString, 99, 2000, 33, RC_STRING_RANGE, {}, false},
        PieceCase{"WriteString32",
                  Call::kWriteString,
                  99,
                  2000,
                  32,
                  RC_OK,
                  {{0x0ED0, 8}, {0x0ED8, 8}, {0x0EE0, 8}, {0x0EE8, 8}},
                  true},
        PieceCase{"WriteString33", Call::kWriteString, 99, 2000, 33, RC_STRING_RANGE, {}, false},
        PieceCase{"ReadZero", Call::kRead, 99, 10, 0, RC_OK, {}, true},
        PieceCase{"ReadNegative", Call::kRead, 99, 10, -5, RC_OK, {}, true},
        PieceCase{"WriteZero", Call::kWrite, 99, 10, 0, RC_OK, {}, true},
        PieceCase{"WriteNegative", Call::kWrite, 120, 10, -20, RC_OK, {}, true},
        PieceCase{"ReadStringNegative", Call::kReadString, 99, 10, -7, RC_OK, {}, true},
        PieceCase{"WriteStringEmpty", Call::kWriteString, 99, 10, 0, RC_OK, {}, true}),
    [](const testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// Which code wins when several checks fail: the export's own bound, then the capacity, then
// (YReadString) the address's sign.
struct OrderCase {
  const char* name;
  Call call;
  int address;
  int length;
  int result;
};

class MemoryCheckOrder : public MemoryKeyTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(MemoryCheckOrder, TheFirstFailingCheckGivesTheCode) {
  const OrderCase& c = GetParam();
  // With the capacity query failing every time, RC_SEND_FAILED means the call got as far as asking
  // for the capacity. Any other code shows that an earlier check had already refused it.
  machine().FailAlways(emu::Op::kCaps);
  Bytes buffer(64, 0);
  const std::string text(static_cast<std::size_t>(std::max(c.length, 0)), 'x');
  const auto address = static_cast<short>(c.address);
  int rc = 0;
  switch (c.call) {
    case Call::kRead:
      rc = YRead(buffer.data(), address, static_cast<short>(c.length), kPw, kPw, "");
      break;
    case Call::kWrite:
      rc = YWrite(buffer.data(), address, static_cast<short>(c.length), kPw, kPw, "");
      break;
    case Call::kReadString:
      rc = YReadString(reinterpret_cast<char*>(buffer.data()), address, c.length, kPw, kPw, "");
      break;
    case Call::kWriteString:
      rc = YWriteString(text.c_str(), address, kPw, kPw, "");
      break;
  }
  EXPECT_EQ(rc, c.result);
  // Whichever check wins, the call must end before a command is sent or the lock is created.
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Ops(emu::Op::kLockCreate).empty()) << "the lock was touched";
}

// The calls differ on a negative address: YRead, YWrite and YWriteString refuse it before asking
// for the capacity, YReadString only afterwards. YWriteString also checks the sign before the
// string range, so -1 with 3000 characters gives the address code. The string range ends at 2032,
// which 2000 + 40 and 2000 + 33 both pass.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryCheckOrder,
    testing::Values(
        OrderCase{"ReadNegativeAddressBeatsCapacity", Call::kRead, -1, 4, RC_ADDRESS_RANGE},
        OrderCase{"WriteNegativeAddressBeatsCapacity", Call::kWrite, -1, 4, RC_ADDRESS_RANGE},
        OrderCase{"ReadCapacityFails", Call::kRead, 0, 4, RC_SEND_FAILED},
        OrderCase{"ReadStringCapacityBeatsNegativeAddress", Call::kReadString, -1, 4,
                  RC_SEND_FAILED},
        OrderCase{"ReadStringRangeBeatsCapacity", Call::kReadString, 2000, 40, RC_STRING_RANGE},
        OrderCase{"WriteStringNegativeAddressBeatsRange", Call::kWriteString, -1, 3000,
                  RC_ADDRESS_RANGE},
        OrderCase{"WriteStringRangeBeatsCapacity", Call::kWriteString, 2000, 33, RC_STRING_RANGE},
        OrderCase{"WriteStringCapacityFails", Call::kWriteString, 0, 3, RC_SEND_FAILED}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(MemoryKeyTest, CapacityIsAskedBeforeTheLockAndOneHoldCoversEveryBlock) {
  // At this capacity a read of 40 bytes takes three blocks of 16, 16 and 8, hence the three
  // reports counted below.
  SetCapacity(99);
  Bytes out(40);
  ASSERT_EQ(YRead(out.data(), 0, 40, kPw, kPw, ""), RC_OK);
  const std::vector<emu::TrafficEntry> traffic = machine().Traffic();
  // Gives a position in the traffic record, so comparing two positions compares the order in time.
  auto first = [&](emu::Op op) {
    for (std::size_t i = 0; i < traffic.size(); ++i)
      if (traffic[i].op == op) return static_cast<int>(i);
    return -1;
  };
  auto last = [&](emu::Op op) {
    // The test comes before the decrement, so the body sees the last index down to 0 and the
    // unsigned counter is never used after wrapping.
    for (std::size_t i = traffic.size(); i-- > 0;)
      if (traffic[i].op == op) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(first(emu::Op::kCaps), first(emu::Op::kLockCreate));
  // The lock is taken before the first block goes out and released after the last answer is in.
  // Together with the single wait, this shows one hold around the whole transfer, so no other
  // process can slip in between blocks.
  EXPECT_LT(first(emu::Op::kLockWait), first(emu::Op::kSetFeature));
  EXPECT_LT(last(emu::Op::kGetFeature), last(emu::Op::kLockRelease));
  EXPECT_EQ(Ops(emu::Op::kLockWait).size(), 1u);
  EXPECT_EQ(Ops(emu::Op::kSetFeature).size(), 3u);
  EXPECT_TRUE(LockTakenAndReleased());
  // Every successful open needs its close, including the one made for the capacity query.
  EXPECT_EQ(OpenedCount(), Ops(emu::Op::kClose).size()) << "a key left open";
}

TEST_F(MemoryKeyTest, WrongReadPasswordIsRefusedAndTheRightOneServed) {
  const Bytes stored = MemoryAt(100, 8);
  Bytes out(8, 0xEE);
  // The second word differs in its last digit only, which shows that the whole password is
  // compared. The buffer must keep its 0xEE bytes after the refusal.
  EXPECT_EQ(YRead(out.data(), 100, 8, "FFFFFFFF", "FFFFFFFE", ""), RC_READ_REFUSED);
  EXPECT_EQ(out, Bytes(8, 0xEE));
  EXPECT_EQ(YReadString(reinterpret_cast<char*>(out.data()), 100, 8, "0", "0", ""),
            RC_READ_REFUSED);
  // The texts are parsed as numbers, so lower case digits give the same password.
  EXPECT_EQ(YRead(out.data(), 100, 8, "ffffffff", "FFFFFFFF", ""), RC_OK);
  EXPECT_EQ(out, stored);
}

TEST_F(MemoryKeyTest, WrongWritePasswordIsRefusedAndTheRightOneWrites) {
  const Bytes stored = MemoryAt(100, 4);
  const Bytes data = {1, 2, 3, 4};
  // First the second word is wrong, then the first one, through the other export. Either is enough
  // for a refusal, and the memory must be unchanged after both.
  EXPECT_EQ(YWrite(data.data(), 100, 4, "FFFFFFFF", "0", ""), RC_COMMAND_REFUSED);
  EXPECT_EQ(YWriteString("abcd", 100, "0", "FFFFFFFF", ""), RC_COMMAND_REFUSED);
  EXPECT_EQ(MemoryAt(100, 4), stored);
  EXPECT_EQ(YWrite(data.data(), 100, 4, kPw, kPw, ""), RC_OK);
  EXPECT_EQ(MemoryAt(100, 4), data);
}

// A platform that spoils the password of the `spoil`th write block it carries, so that the
// key itself refuses that block.
class SpoilingPlatform : public quorbel::EmulatedPlatform {
 public:
  SpoilingPlatform(emu::Machine& machine, int spoil) : EmulatedPlatform(machine), spoil_(spoil) {}
  bool HidSetFeature(quorbel::DeviceHandle device, const std::uint8_t* report,
                     std::size_t length) override {
    Bytes copy(report, report + length);
    // In a report the command starts at byte 1: code, two address bytes, length, then the password
    // from byte 5. The length test comes first so that byte 5 exists, and the counter advances
    // only for write blocks, starting at 1. Flipping one password byte in a copy leaves the
    // caller's report untouched.
    if (length > 5 && copy[1] == 0x11 && ++writes_ == spoil_) copy[5] ^= 0xFF;
    return EmulatedPlatform::HidSetFeature(device, copy.data(), copy.size());
  }

 private:
  int spoil_;
  int writes_ = 0;
};

TEST_F(MemoryKeyTest, RefusedBlockInTheMiddleEndsTheWriteAndEarlierBlocksStayWritten) {
  SetCapacity(99);
  // This platform works on the fixture's own machine, so the traffic and memory checks below still
  // see everything. The value 2 spoils the second write block.
  SpoilingPlatform spoiling(machine(), 2);
  quorbel::Platform* fixture = quorbel::SetPlatformOverride(&spoiling);
  Bytes data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  const Bytes before = MemoryAt(0, 40);
  const int rc = YWrite(data.data(), 5, 20, kPw, kPw, "");
  // The fixture's platform is put back before any check, because `spoiling` is a local object and
  // must not stay installed after the test returns.
  quorbel::SetPlatformOverride(fixture);

  EXPECT_EQ(rc, RC_COMMAND_REFUSED);
  // The write would be cut into 3, 8, 8 and 1. The refused second block did reach the key and is
  // listed; the blocks at 16 and 24 must be absent.
  EXPECT_EQ(MemoryBlocks(Commands(), 0x11), (std::vector<Piece>{{5, 3}, {8, 8}}))
      << "blocks after the refused one were sent";
  Bytes expected = before;
  // There is no rollback: the 3 bytes of the first block stay at 5 to 7 although the call as a
  // whole failed.
  std::copy_n(data.begin(), 3, expected.begin() + 5);  // only the head went in
  EXPECT_EQ(MemoryAt(0, 40), expected);
  EXPECT_TRUE(LockTakenAndReleased());
}

TEST_F(MemoryKeyTest, FullWritePieceFillsTheReportExactly) {
  SetCapacity(120);
  // The largest write piece at a capacity of 120 is 120 - 8 = 112, so one report must be enough.
  Bytes data(112, 0x5C);
  ASSERT_EQ(YWrite(data.data(), 0, 112, kPw, kPw, ""), RC_OK);
  const std::vector<Bytes> reports = SentReports();
  ASSERT_EQ(reports.size(), 1u);
  // The report adds up as 1 leading byte, 4 bytes of code, address and length, 8 of password and
  // 112 of data: 125, with the data starting at byte 13 and no room left over.
  ASSERT_EQ(reports[0].size(), 125u);
  EXPECT_EQ(reports[0][0], 2);
  EXPECT_EQ(Bytes(reports[0].begin() + 13, reports[0].end()), data);
}

// --- password changes --------------------------------------------------------------------

struct PasswordRoute {
  const char* name;
  bool keyDisk;
  int address;                     // 2032: SetReadPassword, 2040: SetWritePassword
  std::uint8_t wireHigh, wireLow;  // the address as the block carries it
};

class PasswordChange : public MemoryKeyTest, public testing::WithParamInterface<PasswordRoute> {};

TEST_P(PasswordChange, SendsExactlyOneTwentyOneByteBlockAuthorisedByTheOldPassword) {
  const PasswordRoute& r = GetParam();
  if (r.keyDisk) AddKeyDisk();
  const char* path = r.keyDisk ? quorbel::test::kKeyDiskPath : "";
  // Both exports have the same signature, so the address in the table can choose between them and
  // the rest of the test is shared.
  auto change = r.address == 2032 ? SetReadPassword : SetWritePassword;
  ASSERT_EQ(change(kPw, kPw, "01020304", "0A0B0C0D", path), RC_OK);

  const std::vector<Bytes> commands = Commands();
  ASSERT_EQ(commands.size(), 1u);
  const Bytes& block = commands[0];
  // Only the first 20 bytes are compared for both routes; the exact block size is checked on the
  // key disk route alone.
  ASSERT_GE(block.size(), 20u);
  // A password change is an ordinary write block with a length of 8. It carries the old password
  // as authorisation and the new one as data: 4 + 8 + 8 = 20 bytes. The address 2032 = 0x7F0
  // travels as 0x0E 0xF0, and 2040 = 0x7F8 as 0x0E 0xF8.
  const Bytes header = {0x11, r.wireHigh, r.wireLow, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF,       1,         2, 3,    4,    0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 20), header);
  if (r.keyDisk) {
    // On the key disk the block ends with one zero byte, and the SCSI transfer is one byte longer
    // than the block.
    EXPECT_EQ(block.size(), 21u);
    EXPECT_EQ(block[20], 0);
    ASSERT_FALSE(platform().ScsiCalls().empty());
    EXPECT_EQ(platform().ScsiCalls()[0].record.sptd.DataTransferLength, 22u);
  }
  EXPECT_EQ(MemoryAt(r.address, 8), (Bytes{1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}));
  // No capacity query: nothing reaches a device before the lock is taken.
  const std::vector<emu::TrafficEntry> traffic = machine().Traffic();
  ASSERT_FALSE(traffic.empty());
  EXPECT_EQ(traffic.front().op, emu::Op::kLockCreate);
  EXPECT_TRUE(LockTakenAndReleased());
}

INSTANTIATE_TEST_SUITE_P(Routes, PasswordChange,
                         testing::Values(PasswordRoute{"ReadHid", false, 2032, 0x0E, 0xF0},
                                         PasswordRoute{"WriteHid", false, 2040, 0x0E, 0xF8},
                                         PasswordRoute{"ReadKeyDisk", true, 2032, 0x0E, 0xF0},
                                         PasswordRoute{"WriteKeyDisk", true, 2040, 0x0E, 0xF8}),
                         [](const testing::TestParamInfo<PasswordRoute>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MemoryKeyTest, NewPasswordsGovernLaterCalls) {
  Bytes out(4);
  // Short texts are plain values, so this sets the words 0x1111 and 0x2222. The write password
  // that authorises the change stays as it was.
  ASSERT_EQ(SetReadPassword(kPw, kPw, "1111", "2222", ""), RC_OK);
  EXPECT_EQ(YRead(out.data(), 0, 4, kPw, kPw, ""), RC_READ_REFUSED);
  EXPECT_EQ(YRead(out.data(), 0, 4, "1111", "2222", ""), RC_OK);

  ASSERT_EQ(SetWritePassword(kPw, kPw, "3333", "4444", ""), RC_OK);
  // Changing the read password above did not touch the write password; only this second change
  // makes the old pair useless for writing.
  EXPECT_EQ(YWrite(out.data(), 0, 4, kPw, kPw, ""), RC_COMMAND_REFUSED);
  // Replacing the read password is authorised by the write password, not by the old read password,
  // so the factory pair no longer works here.
  EXPECT_EQ(SetReadPassword(kPw, kPw, "5", "5", ""), RC_COMMAND_REFUSED)
      << "the old write password still authorised a change";
  EXPECT_EQ(YWrite(out.data(), 0, 4, "3333", "4444", ""), RC_OK);
}

TEST_F(MemoryKeyTest, RefusedPasswordChangeReleasesTheLock) {
  EXPECT_EQ(SetReadPassword("0", "0", "1", "1", ""), RC_COMMAND_REFUSED);
  // After the refusal the stored password must still be the factory one, and the lock must be free
  // even though the call failed.
  EXPECT_TRUE(std::equal(emu::kFactoryReadPassword.begin(), emu::kFactoryReadPassword.end(),
                         state().memory.begin() + 2032));
  EXPECT_TRUE(LockTakenAndReleased());
}

TEST_F(MemoryKeyTest, KeyDiskPathFailsAtTheCapacityWithoutTheLock) {
  AddKeyDisk();
  Bytes out(4);
  // The data calls need the capacity first, and the query gets no answer on the key disk path, so
  // they end before the lock. Password changes skip that query, which is why they do work on this
  // path.
  EXPECT_EQ(YRead(out.data(), 0, 4, kPw, kPw, quorbel::test::kKeyDiskPath), RC_SEND_FAILED);
  EXPECT_EQ(YWriteString("abc", 0, kPw, kPw, quorbel::test::kKeyDiskPath), RC_SEND_FAILED);
  EXPECT_TRUE(Ops(emu::Op::kLockCreate).empty());
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MemoryKeyTest, NoKeyGivesNoKey) {
  Bytes out(4, 0xEE);
  // A path that leads to no key gives the same code for a data call and a password change,
  // although only the data call asks for the capacity first. The caller's buffer stays untouched.
  EXPECT_EQ(YRead(out.data(), 0, 4, kPw, kPw, "/dev/no-such-key"), RC_NO_KEY);
  EXPECT_EQ(SetWritePassword(kPw, kPw, kPw, kPw, "/dev/no-such-key"), RC_NO_KEY);
  EXPECT_EQ(out, Bytes(4, 0xEE));
  EXPECT_TRUE(Commands().empty());
}

// The block operations open the key before they look at a block's bounds, and close it again
// when a bound refuses the block.
struct BlockCase {
  const char* name;
  bool write;
  int address;
  int length;
  int result;
};

class MemoryBlockChecks : public MemoryKeyTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(MemoryBlockChecks, BoundsAreCheckedInOrderOnceTheKeyIsOpen) {
  const BlockCase& c = GetParam();
  const quorbel::PasswordBlock pw = quorbel::ParsePasswordPair(kPw, kPw);
  // Larger than the longest length in the table, 256, so each case passes a buffer that covers its
  // length.
  Bytes buffer(300, 0);
  auto run = [&](const char* path) {
    return c.write ? quorbel::WriteMemoryBlock(buffer.data(), c.address, c.length, pw, path)
                   : quorbel::ReadMemoryBlock(buffer.data(), c.address, c.length, pw, path);
  };
  // The missing key wins even for cases whose address or length is out of range, which shows that
  // opening comes before the bounds checks.
  EXPECT_EQ(run("/dev/no-such-key"), RC_NO_KEY);
  EXPECT_EQ(run(""), c.result);
  // A block refused by its bounds leaves the function early, and that way out has to close the key
  // as well.
  EXPECT_EQ(OpenedCount(), Ops(emu::Op::kClose).size()) << "a key left open";
  if (c.result != RC_OK) {
    EXPECT_TRUE(Commands().empty());
  }
}

// Reads check the address, then the length, then the end against 2032: 2030 + 4 = 2034 is past it.
// Writes check the length before the address and may go up to 2048, so at this level the password
// blocks can be written: 2040 + 8 just fits and 2041 + 8 does not. The longest block is 255 bytes,
// the most that its single length byte can express.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryBlockChecks,
    testing::Values(BlockCase{"ReadAt2032", false, 2032, 1, RC_ADDRESS_RANGE},
                    BlockCase{"ReadNegative", false, -1, 1, RC_ADDRESS_RANGE},
                    BlockCase{"ReadAddressBeforeLength", false, 2032, 256, RC_ADDRESS_RANGE},
                    BlockCase{"ReadLengthBeforeEnd", false, 2030, 256, RC_BLOCK_TOO_LONG},
                    BlockCase{"ReadEndPastData", false, 2030, 4, RC_BLOCK_RANGE},
                    BlockCase{"ReadFullBlock", false, 0, 255, RC_OK},
                    BlockCase{"WriteTooLong", true, 0, 256, RC_BLOCK_TOO_LONG},
                    BlockCase{"WriteLengthBeforeAddress", true, -1, 256, RC_BLOCK_TOO_LONG},
                    BlockCase{"WriteNegative", true, -1, 1, RC_ADDRESS_RANGE},
                    // the memory's last address is 2047: a block reaching 2048 is refused
                    BlockCase{"WritePastMemory", true, 2041, 8, RC_ADDRESS_RANGE},
                    BlockCase{"WriteToMemoryEnd", true, 2040, 8, RC_OK}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

}  // namespace
