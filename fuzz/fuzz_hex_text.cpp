// SPDX-License-Identifier: BSD-2-Clause
// The hexadecimal text codec: every operation on arbitrary texts and byte strings, each output
// in a buffer of exactly the size the operation promises to stay within, and the round trips
// that must hold.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame/hex_text.h"
#include "fuzz_support.h"
#include "quorbel.h"

using namespace quorbel::fuzz;

namespace {

void Check(bool good) {
  if (!good) std::abort();
}

std::size_t AtLeastOne(std::size_t n) {
  return n ? n : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t op = in.Byte();
  switch (op % 6) {
    case 0: {  // bytes to text and back
      const std::vector<std::uint8_t> bytes = in.Rest();
      const int count = static_cast<int>(bytes.size());
      Exact source = Exact::From(bytes);
      Exact text(2 * bytes.size() + 1, 0x5A);
      ::ByteArrayToHexString(source.data(), text.text(), count);
      if (count == 0) {
        Check(text.data()[0] == 0x5A);
        break;
      }
      Check(std::strlen(text.text()) == 2 * bytes.size());
      for (std::size_t i = 0; i < 2 * bytes.size(); ++i) {
        const char c = text.text()[i];
        Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
      }
      Exact back(bytes.size());
      ::HexStringToByteArray(text.text(), back.data());
      Check(std::memcmp(back.data(), source.data(), bytes.size()) == 0);
      break;
    }
    case 1: {  // arbitrary text to bytes, both forms
      const std::string text = in.Text();
      Exact t = Exact::Of(text);
      Exact out(AtLeastOne((text.size() + 1) / 2));
      ::HexStringToByteArray(t.text(), out.data());
      Exact outEx(AtLeastOne((std::min<std::size_t>(text.size(), 32) + 1) / 2));
      ::HexStringToByteArrayEx(t.text(), outEx.data());
      Check(::GetLen(t.text()) == static_cast<int>(text.size()) + 1);
      quorbel::ParseHexWord(t.text());
      break;
    }
    case 2: {  // a 64-digit field from any count
      const int count = static_cast<int>(static_cast<std::int8_t>(in.Byte()));
      Exact source = Exact::From(in.Bytes(32), 32);
      Exact field(65, 0x5A);
      quorbel::FormatHexBytes(field.text(), source.data(), count);
      const int written = std::clamp(count, 0, 32);
      Check(std::strlen(field.text()) == 2 * static_cast<std::size_t>(written));
      Exact back(32);
      Check(quorbel::ParseHexBytes(field.text(), back.data(), 32) ==
            static_cast<std::size_t>(written));
      Check(std::memcmp(back.data(), source.data(), static_cast<std::size_t>(written)) == 0);
      break;
    }
    case 3: {  // text into a bounded field
      const std::size_t capacity = in.Byte() % 80;
      const std::string text = in.Text();
      Exact t = Exact::Of(text);
      Exact out(AtLeastOne(capacity));
      Check(quorbel::ParseHexBytes(t.text(), out.data(), capacity) <= capacity);
      int count = 0;
      quorbel::ParseHexField(t.text(), out.data(), capacity, &count);
      Check(count == 32);
      break;
    }
    case 4: {  // a negative count writes nothing
      const int count = -1 - static_cast<int>(in.Byte());
      Exact text(1, 0x5A);
      std::uint8_t byte = 0;
      ::ByteArrayToHexString(&byte, text.text(), count);
      Check(text.data()[0] == 0x5A);
      break;
    }
    default: {  // a word from the last eight characters
      const std::string text = in.Text();
      Exact t = Exact::Of(text);
      const std::uint32_t word = quorbel::ParseHexWord(t.text());
      const std::string last = text.size() > 8 ? text.substr(text.size() - 8) : text;
      Exact l = Exact::Of(last);
      Check(quorbel::ParseHexWord(l.text()) == word);
      break;
    }
  }
  return 0;
}
