// SPDX-License-Identifier: BSD-2-Clause
// The disk-mode commands: what the mode exports send and make of the answer (what the key's
// firmware keeps and changes is in emulator/firmware_mode_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/key_state.h"
#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel {
namespace {

using emu::Bytes;

// --- the mode exports, over both routes of the emulated key ---

struct ModeCall {
  // Shown in the failure trace, so a failing row of the table can be told from the others.
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  int (*send)(const char* keyPath);
  Bytes command;  // what reaches the key, from the command code on
};

// The flag byte runs opposite to the argument: 0 sends 0xFF, while 1, 7 and -1 all send 0x00. The
// rows 7 and -1 pin down that any nonzero value tested counts as 1 and is not copied into the
// command.
const ModeCall kModeCalls[] = {
    {"SetHidOnly(0)", [](const char* p) { return SetHidOnly(0, p); }, {0x55, 0xFF, 0x00}},
    {"SetHidOnly(1)", [](const char* p) { return SetHidOnly(1, p); }, {0x55, 0x00, 0x00}},
    {"SetHidOnly(7)", [](const char* p) { return SetHidOnly(7, p); }, {0x55, 0x00, 0x00}},
    {"SetHidOnly(-1)", [](const char* p) { return SetHidOnly(-1, p); }, {0x55, 0x00, 0x00}},
    {"SetUReadOnly", [](const char* p) { return SetUReadOnly(p); }, {0x56, 0x00, 0x00}},
};

// Every test here starts with a key reachable both ways: an empty path takes the HID route, the
// key disk path takes SCSI.
class DiskModes : public test::EmulatedKeyTest {
 protected:
  DiskModes() { AddKeyDisk('E'); }
};

TEST_F(DiskModes, EachModeCommandCarriesItsFlagByteOverEitherRoute) {
  for (const char* keyPath : {"", test::kKeyDiskPath}) {
    for (const ModeCall& call : kModeCalls) {
      SCOPED_TRACE(std::string(call.name) + " on \"" + keyPath + "\"");
      // Commands() is read from its end below, so traffic of the previous pass must not be left to
      // stand in for a call that sent nothing.
      machine().ClearTraffic();
      EXPECT_EQ(call.send(keyPath), RC_OK);
      const std::vector<Bytes> commands = Commands();
      ASSERT_FALSE(commands.empty());
      // The HID report carries zeros after the request; the disk exactly the request.
      Bytes sent = commands.back();
      // Guards the two steps below: begin() + 3 needs at least three bytes, and resize() would pad
      // a short command with zeros, making {0x55} look like {0x55, 0x00, 0x00}.
      ASSERT_GE(sent.size(), call.command.size());
      // Everything after the three command bytes must be zero. Over the disk nothing follows, so
      // both sides are 0.
      EXPECT_EQ(std::count(sent.begin() + 3, sent.end(), 0), std::ssize(sent) - 3);
      sent.resize(call.command.size());
      EXPECT_EQ(sent, call.command);
      EXPECT_TRUE(LockTakenAndReleased());
    }
  }
  // On the disk the slot byte travels first: four bytes in all.
  const auto calls = platform().ScsiCalls();
  ASSERT_FALSE(calls.empty());
  // The loops end with SetUReadOnly over the disk, hence 0x56. Its command is in the last SCSI
  // call but one, since another call follows to fetch the answer.
  EXPECT_EQ(calls[calls.size() - 2].dataOut, (Bytes{0x00, 0x56, 0x00, 0x00}));
}

TEST_F(DiskModes, FailuresOfTheKeyAndTheExchange) {
  struct Case {
    const char* name;
    const char* keyPath;
    // Runs after the common reset in the loop, so each case sets up only its own fault.
    void (*arrange)(emu::Machine&);
    int rc;
  };
  // Any nonzero status tried gives RC_COMMAND_REFUSED, whichever the route. A broken exchange
  // differs by route: on the disk a failure in either direction is RC_SEND_FAILED, while a HID
  // report that cannot be read is RC_RECEIVE_FAILED.
  const Case cases[] = {
      {"status 1 on HID", "", [](emu::Machine& m) { m.ChooseAnswer(0, 0x55, {0x01}, 1); },
       RC_COMMAND_REFUSED},
      {"status 1 on the disk", test::kKeyDiskPath,
       [](emu::Machine& m) { m.ChooseAnswer(0, 0x55, {0x01}, 1); }, RC_COMMAND_REFUSED},
      {"status 0x20", "", [](emu::Machine& m) { m.ChooseAnswer(0, 0x55, {0x20}, 1); },
       RC_COMMAND_REFUSED},
      {"no such disk", "\\\\.\\Q:", [](emu::Machine&) {}, RC_NO_KEY},
      {"no HID key", "", [](emu::Machine& m) { m.hid(0).present = false; }, RC_NO_KEY},
      {"data-out fails", test::kKeyDiskPath, [](emu::Machine& m) { m.Fail(emu::Op::kScsi); },
       RC_SEND_FAILED},
      {"data-in fails", test::kKeyDiskPath,
       [](emu::Machine& m) { m.ScsiStatusFor(0xD1, emu::kScsiCheckCondition); }, RC_SEND_FAILED},
      {"report not read", "", [](emu::Machine& m) { m.Fail(emu::Op::kGetFeature); },
       RC_RECEIVE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine().ClearFaults();
    // The "no HID key" case switches this off, and "report not read" later needs the HID key back
    // to get as far as the exchange.
    machine().hid(0).present = true;
    machine().ClearTraffic();
    c.arrange(machine());
    EXPECT_EQ(SetHidOnly(0, c.keyPath), c.rc);
    // The lock has to be released on the failing paths too, even when no key was found.
    EXPECT_TRUE(LockTakenAndReleased());
  }
  // The last case leaves its fault set, so it is cleared before the refusal is tried on the other
  // command, 0x56.
  machine().ClearFaults();
  machine().ChooseAnswer(0, 0x56, {0x01}, 1);
  EXPECT_EQ(SetUReadOnly(test::kKeyDiskPath), RC_COMMAND_REFUSED);
}

TEST_F(DiskModes, ReadOnlyModeShowsAtOnceAndHidOnlyAfterAReplug) {
  int flag = -1;
  ASSERT_EQ(SetUReadOnly(test::kKeyDiskPath), RC_OK);
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_OK);
  EXPECT_EQ(flag, 1);

  char path[8];
  ASSERT_EQ(SetHidOnly(1, ""), RC_OK);
  // The mode is already accepted here, but the disk stays until the replug below.
  EXPECT_EQ(FindU(0, path), RC_OK) << "the disk went before the key was plugged in again";
  machine().Replug(0);
  EXPECT_EQ(FindU(0, path), RC_NO_KEY);
  // Sent over HID because the disk is gone at this point; the way back also takes effect only
  // after a replug.
  ASSERT_EQ(SetHidOnly(0, ""), RC_OK);
  machine().Replug(0);
  EXPECT_EQ(FindU(0, path), RC_OK);
  EXPECT_STREQ(path, test::kKeyDiskPath);
}

// --- the other command families over a key disk path ---

// One call of a family's export; its result code and every output it wrote, as text.
struct FamilyCall {
  const char* name;
  std::string (*run)(const char* keyPath);
};

// The space ends the number, so a leading "0 " matches result code 0 and no longer code.
std::string Result(int rc, const std::string& outputs) {
  return std::to_string(rc) + " " + outputs;
}

const FamilyCall kFamilyCalls[] = {
    {"NT_GetIDVersion",
     [](const char* p) {
       int v = -1;
       return Result(NT_GetIDVersion(&v, p), std::to_string(v));
     }},
    {"GetID",
     [](const char* p) {
       int a = 0, b = 0;
       return Result(GetID(&a, &b, p), std::to_string(a) + "/" + std::to_string(b));
     }},
    {"GetChipID",
     [](const char* p) {
       char chip[33] = {};
       return Result(GetChipID(chip, p), chip);
     }},
    {"sWriteEx then sRead",
     [](const char* p) {
       int a = 0, b = 0;
       // The write is a statement of its own, so it is finished before the read in the next
       // expression starts.
       const int rc = sWriteEx(0x12345678, &a, p);
       return Result(rc, std::to_string(a)) + Result(sRead(&b, p), std::to_string(b));
     }},
    {"SetCal_2 then Cal",
     [](const char* p) {
       const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       unsigned char out[8] = {};
       const int rc = SetCal_2("00112233445566778899AABBCCDDEEFF", p);
       return Result(rc, "") + Result(Cal(in, out, p), std::string(out, out + 8));
     }},
    {"SetCal_New then EncString_New",
     [](const char* p) {
       char out[64] = {};
       const int rc = SetCal_New("0F1E2D3C4B5A69788796A5B4C3D2E1F0", p);
       return Result(rc, "") + Result(EncString_New("udisk", out, p), out);
     }},
    {"SetReadPassword",
     [](const char* p) {
       return Result(SetReadPassword("FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", p), "");
     }},
    {"SetWritePassword",
     [](const char* p) {
       return Result(SetWritePassword("FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", p), "");
     }},
    {"YT_GenKeyPair then Get_SM2_PubKey",
     [](const char* p) {
       char d[65] = {}, x[65] = {}, y[65] = {}, x2[65] = {}, y2[65] = {};
       unsigned char user[80] = {};
       const int rc = YT_GenKeyPair(d, x, y, p);
       const int read = Get_SM2_PubKey(x2, y2, user, p);
       // The generated key itself stays out of the text, as two runs need not produce the same
       // pair. What is compared is whether the public key read back equals the one just generated.
       return Result(rc, "") +
              Result(read, std::string(x) == x2 && std::string(y) == y2 ? "same" : "differs");
     }},
    {"ReSet", [](const char* p) { return Result(ReSet(p), ""); }},
};

TEST_F(DiskModes, EveryCommandFamilyAnswersTheSameOverTheKeyDisk) {
  for (const FamilyCall& call : kFamilyCalls) {
    SCOPED_TRACE(call.name);
    const std::string overHid = call.run("");
    // Without this, two equal failures would pass as agreement between the routes.
    ASSERT_EQ(overHid.substr(0, 2), "0 ") << overHid;
    // Drops the HID run's traffic, which would otherwise trip the check for feature reports below.
    machine().ClearTraffic();
    const std::string overDisk = call.run(test::kKeyDiskPath);
    EXPECT_EQ(overDisk, overHid);
    // Equal results alone would not prove the route, so the traffic must show SCSI calls to E: and
    // no feature report.
    EXPECT_TRUE(Ops(emu::Op::kSetFeature).empty()) << "the key disk path went over HID";
    EXPECT_FALSE(Ops(emu::Op::kScsi, "E:").empty());
  }
}

TEST_F(DiskModes, MemoryBlocksCannotTravelOverTheKeyDisk) {
  // The block size comes from the HID report length, which a disk has not got.
  unsigned char bytes[4] = {1, 2, 3, 4};
  char text[8] = "xxxxxxx";
  // The four exports run while this array is being initialised, in the order written; the loop
  // below only checks the stored codes.
  const struct {
    const char* name;
    int rc;
  } cases[] = {
      {"YRead", YRead(bytes, 0, 4, "FFFFFFFF", "FFFFFFFF", test::kKeyDiskPath)},
      {"YWrite", YWrite(bytes, 0, 4, "FFFFFFFF", "FFFFFFFF", test::kKeyDiskPath)},
      {"YReadString", YReadString(text, 0, 4, "FFFFFFFF", "FFFFFFFF", test::kKeyDiskPath)},
      {"YWriteString", YWriteString("abc", 0, "FFFFFFFF", "FFFFFFFF", test::kKeyDiskPath)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rc, RC_SEND_FAILED);
  }
  // The refusal comes before anything is sent, so no part of a block is written to the key.
  EXPECT_TRUE(Commands().empty()) << "a memory block reached the key";
  // Neither read touched its caller's buffer: the bytes and the filler text are as they were set.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_STREQ(text, "xxxxxxx");
}

}  // namespace
}  // namespace quorbel
