// SPDX-License-Identifier: BSD-2-Clause
// The key's answers: a key whose every command is answered with bytes from the input, short
// or long, behind a HID report of any length (or, over the key disk, a data-in phase cut to
// any length), while each export that reaches a key runs on it. Each output is a heap buffer
// of exactly the size its declaration asks for, so that no answer can make the library write
// or read past one.
#include <cstring>

#include "fuzz_support.h"
#include "quorbel.h"

using namespace quorbel::fuzz;

namespace {

constexpr std::uint8_t kCodes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A, 0x0B,
                                   0x0C, 0x0D, 0x10, 0x11, 0x20, 0x32, 0x33, 0x34, 0x35,
                                   0x36, 0x37, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56};

const std::uint8_t kPin[16] = {};
const std::uint8_t kPlain[300] = {1, 2, 3};
const char kKey[] = "0123456789ABCDEF0123456789ABCDEF";
const char kText[] = "a text of some length for the string forms";

void RunExport(std::uint8_t which, const char* p, Input& in) {
  int a = 0, b = 0;
  switch (which % 24) {
    case 0:
      NT_GetIDVersion(&a, p);
      NT_GetVersionEx(&b, p);
      break;
    case 1:
      GetID(&a, &b, p);
      break;
    case 2: {
      Exact chip(33);
      GetChipID(chip.text(), p);
      break;
    }
    case 3:
      ReSet(p);
      break;
    case 4: {
      Exact out(300);
      YRead(out.data(), 0, 300, "FFFFFFFF", "FFFFFFFF", p);
      break;
    }
    case 5: {
      Exact out(300);
      YReadString(out.text(), 1700, 300, "1", "2", p);
      break;
    }
    case 6:
      YWrite(kPlain, 100, 300, "FFFFFFFF", "FFFFFFFF", p);
      break;
    case 7:
      SetReadPassword("1", "2", "3", "4", p);
      SetWritePassword("1", "2", "3", "4", p);
      break;
    case 8:
      sRead(&a, p);
      sWrite(1, p);
      sWrite_2(2, p);
      break;
    case 9:
      sWriteEx(1, &a, p);
      sWrite_2Ex(2, &a, p);
      sWriteEx_New(3, &a, p);
      sWrite_2Ex_New(4, &a, p);
      break;
    case 10:
      SetCal_2(kKey, p);
      SetCal_New(kKey, p);
      break;
    case 11: {
      Exact out(8);
      Cal(kPlain, out.data(), p);
      Cal_New(kPlain, out.data(), p);
      break;
    }
    case 12: {
      Exact out(2 * sizeof kText + 1);
      EncString(kText, out.text(), p);
      EncString_New(kText, out.text(), p);
      break;
    }
    case 13:
      SetHidOnly(in.Byte(), p);
      SetUReadOnly(p);
      break;
    case 14: {
      Exact d(65), x(65), y(65);
      YT_GenKeyPair(d.text(), x.text(), y.text(), p);
      break;
    }
    case 15:
      Set_SM2_KeyPair(kKey, kKey, kKey, nullptr, p);
      break;
    case 16: {
      Exact x(65), y(65), user(80);
      Get_SM2_PubKey(x.text(), y.text(), user.data(), p);
      break;
    }
    case 17:
      YtSetPin(kPin, kPin, p);
      break;
    case 18: {
      Exact sig(129);
      YtSign("m", sig.text(), kPin, p);
      YtSign_2("m", sig.text(), kPin, p);
      break;
    }
    case 19:
      YtVerfiy("id", "m", kKey, kKey, kKey, &a, p);
      break;
    case 20: {
      Exact out(300 + 3 * 97);
      SM2_EncBuf(kPlain, out.data(), 300, p);
      break;
    }
    case 21: {
      Exact cipher(450), plain(450 - 2 * 97);
      SM2_DecBuf(cipher.data(), plain.data(), 450, kPin, p);
      break;
    }
    case 22: {
      const std::size_t n = sizeof kText;
      Exact out(2 * (n + 97) + 1);
      SM2_EncString(kText, out.text(), p);
      break;
    }
    default: {
      const std::string hex(2 * 300, '7');  // two pieces: 225 and 75 + ... bytes
      Exact plain(300 - 2 * 97);
      SM2_DecString(hex.c_str(), plain.text(), kPin, p);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t which = in.Byte();
  const std::uint8_t route = in.Byte();
  const std::uint16_t reportLength = in.Word() % 1100;
  FuzzRig rig(reportLength);
  const bool disk = route & 1;
  if (disk && (route & 2)) rig.machine().ScsiShortData(0xD1, in.Word() % 700, 1000);
  // Every command gets its answer from the input; the rest of it is shared out in turns.
  for (std::uint8_t code : kCodes) {
    const std::size_t length = in.Word() % 700;
    rig.machine().ChooseAnswer(0, code, in.Bytes(length), quorbel::emu::Machine::kAlways);
  }
  RunExport(which, disk ? kDiskPath : kHidPath, in);
  return 0;
}
