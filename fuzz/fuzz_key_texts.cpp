// SPDX-License-Identifier: BSD-2-Clause
// Every export that reads a text from its caller and reaches a key, against the emulated key:
// passwords, cipher key texts, plaintexts, SM2 key, coordinate and signature texts, ciphertext
// texts, drive designators and key paths, with numbers (addresses, lengths, indexes) from the
// input too. Each output is a heap buffer of exactly the size its declaration asks for.
#include <cstring>

#include "fuzz_support.h"
#include "quorbel.h"

using namespace quorbel::fuzz;

namespace {

std::size_t AtLeastOne(std::size_t n) {
  return n ? n : 1;
}

// The key path: the first key, its disk, its HID path, or any text at all.
std::string KeyPath(Input& in, FuzzRig& rig) {
  switch (in.Byte() % 4) {
    case 0:
      return kHidPath;
    case 1:
      return kDiskPath;
    case 2:
      return rig.machine().hid(0).spec.path;
    default:
      return in.Text();
  }
}

std::size_t Pieces(std::size_t bytes, std::size_t piece) {
  return (bytes + piece - 1) / piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzRig rig;
  Input in(data, size);
  const std::uint8_t op = in.Byte();
  Exact path = Exact::Of(KeyPath(in, rig));
  const char* p = path.text();
  Exact a = Exact::Of(in.Text()), b = Exact::Of(in.Text());
  switch (op % 16) {
    case 0: {  // memory read under any passwords, address and length
      const auto address = static_cast<short>(in.Word());
      const auto length = static_cast<short>(in.Word() % 2100);
      Exact out(AtLeastOne(length > 0 ? static_cast<std::size_t>(length) : 0));
      YRead(out.data(), address, length, a.text(), b.text(), p);
      break;
    }
    case 1: {
      const auto address = static_cast<short>(in.Word());
      const std::vector<std::uint8_t> bytes = in.Bytes(2100);
      Exact source = Exact::From(bytes);
      YWrite(source.data(), address, static_cast<short>(bytes.size()), a.text(), b.text(), p);
      break;
    }
    case 2: {
      const auto address = static_cast<short>(in.Word());
      const int length = static_cast<std::int16_t>(in.Word()) % 2100;
      Exact out(AtLeastOne(length > 0 ? static_cast<std::size_t>(length) : 0));
      YReadString(out.text(), address, length, a.text(), b.text(), p);
      break;
    }
    case 3: {
      const auto address = static_cast<short>(in.Word());
      Exact text = Exact::Of(in.Text());
      YWriteString(text.text(), address, a.text(), b.text(), p);
      break;
    }
    case 4: {
      Exact c = Exact::Of(in.Text()), d = Exact::Of(in.Text());
      if (op & 0x80) {
        SetWritePassword(a.text(), b.text(), c.text(), d.text(), p);
      } else {
        SetReadPassword(a.text(), b.text(), c.text(), d.text(), p);
      }
      break;
    }
    case 5:
      if (op & 0x80)
        SetCal_New(a.text(), p);
      else
        SetCal_2(a.text(), p);
      break;
    case 6: {
      const std::size_t count = std::max<std::size_t>(std::strlen(a.text()) + 1, 8);
      Exact out(2 * count + 1);
      if (op & 0x80)
        EncString_New(a.text(), out.text(), p);
      else
        EncString(a.text(), out.text(), p);
      break;
    }
    case 7: {  // the host half of the cipher texts
      Exact out(AtLeastOne((std::strlen(a.text()) + 1) / 2));
      DecString(a.text(), out.data(), b.text());
      break;
    }
    case 8: {
      Exact y = Exact::Of(in.Text());
      Exact user = Exact::From(in.Bytes(80), 80);
      Set_SM2_KeyPair(a.text(), b.text(), y.text(), (op & 0x80) ? nullptr : user.data(), p);
      break;
    }
    case 9: {
      Exact x = Exact::Of(in.Text()), y = Exact::Of(in.Text()), sig = Exact::Of(in.Text());
      int verdict = 0;
      YtVerfiy(a.text(), b.text(), x.text(), y.text(), sig.text(), &verdict, p);
      break;
    }
    case 10: {
      Exact signature(129);
      Exact pin = Exact::From(in.Bytes(16), 16);
      if (op & 0x80)
        YtSign_2(a.text(), signature.text(), pin.data(), p);
      else
        YtSign(a.text(), signature.text(), pin.data(), p);
      break;
    }
    case 11: {
      const std::size_t n = std::strlen(a.text()) + 1;
      Exact out(2 * (n + 97 * Pieces(n, 128)) + 1);
      SM2_EncString(a.text(), out.text(), p);
      break;
    }
    case 12: {  // any ciphertext text; plain holds what its whole pieces give
      const std::size_t bytes = std::strlen(a.text()) / 2;
      const std::size_t pieces = Pieces(bytes, 225);
      Exact plain(AtLeastOne(bytes > 97 * pieces ? bytes - 97 * pieces : 0));
      Exact pin(16);
      SM2_DecString(a.text(), plain.text(), pin.data(), p);
      break;
    }
    case 13: {  // any drive text
      int readOnly = 0;
      IsUReadOnly(&readOnly, a.text());
      break;
    }
    case 14: {  // the identity family on any key path
      int x = 0, y = 0;
      Exact chip(33);
      GetID(&x, &y, p);
      GetChipID(chip.text(), p);
      NT_GetIDVersion(&x, p);
      break;
    }
    default: {  // discovery with any index
      const int index = static_cast<int>(in.Word() | in.Word() << 16);
      Exact hidPath(260), diskPath(8);
      FindPort(index, hidPath.text());
      FindU(index, diskPath.text());
      break;
    }
  }
  return 0;
}
