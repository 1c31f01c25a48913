// SPDX-License-Identifier: BSD-2-Clause
// The host SM2 exports on texts and ciphertexts from outside: keys, coordinates, signatures,
// IDs and messages as arbitrary texts, and ciphertexts both arbitrary and made by SM2Enc /
// SM2EncString and then damaged. Every output is a buffer of exactly the size its declaration
// asks for.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "quorbel.h"

using namespace quorbel::fuzz;

namespace {

struct KeyPair {
  char d[65], x[65], y[65];
};

const KeyPair& Pair() {
  static const KeyPair pair = [] {
    KeyPair p{};
    if (IniSM2() != RC_OK || SM2GenKeyBySoft(p.d, p.x, p.y) != RC_OK) std::abort();
    return p;
  }();
  return pair;
}

std::size_t AtLeastOne(std::size_t n) {
  return n ? n : 1;
}

std::size_t StringCipherSize(std::size_t n) {
  return n + 97 * ((n + 127) / 128);
}

// What SM2DecString writes for `bytes` of ciphertext: 128 per full piece, the last less 97.
std::size_t StringPlainSize(std::size_t bytes) {
  const std::size_t last = bytes % 225;
  return 128 * (bytes / 225) + (last > 97 ? last - 97 : 0);
}

// Flips the ciphertext's bytes where the input says, and may cut it short.
void Damage(Input& in, std::vector<std::uint8_t>& cipher) {
  const std::uint8_t cut = in.Byte();
  if (cut & 1) cipher.resize(cipher.size() * (cut >> 1) / 128 % (cipher.size() + 1));
  while (!in.empty() && !cipher.empty()) {
    const std::uint16_t at = in.Word();
    cipher[at % cipher.size()] ^= in.Byte();
  }
}

void Decrypt(std::vector<std::uint8_t> cipher, const char* key) {
  const int length = static_cast<int>(cipher.size());
  Exact c = Exact::From(cipher);
  Exact out(AtLeastOne(cipher.size() > 97 ? cipher.size() - 97 : 0));
  ::SM2Dec(c.data(), length, out.data(), key);
}

void DecryptText(const std::string& text, const char* key) {
  Exact t = Exact::Of(text);
  Exact k = Exact::Of(key);
  Exact out(AtLeastOne(StringPlainSize(text.size() / 2)));
  ::SM2DecString(t.text(), out.text(), k.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KeyPair& pair = Pair();
  Input in(data, size);
  const std::uint8_t op = in.Byte();
  switch (op % 8) {
    case 0: {  // sign with any key text
      Exact id = Exact::Of(in.Text()), message = Exact::Of(in.Text()), d = Exact::Of(in.Text());
      Exact signature(129);
      ::SM2Sign(id.text(), message.text(), "", signature.text(), d.text());
      break;
    }
    case 1: {  // verify any signature under any public key
      Exact id = Exact::Of(in.Text()), message = Exact::Of(in.Text());
      Exact x = Exact::Of(in.Text()), y = Exact::Of(in.Text()), sig = Exact::Of(in.Text());
      ::SM2Verfiy(id.text(), message.text(), x.text(), y.text(), sig.text());
      break;
    }
    case 2: {  // encrypt for any public key
      Exact x = Exact::Of(in.Text()), y = Exact::Of(in.Text()), text = Exact::Of(in.Text());
      const std::vector<std::uint8_t> plain = in.Rest();
      Exact p = Exact::From(plain);
      Exact out(plain.size() + 97);
      ::SM2Enc(p.data(), static_cast<int>(plain.size()), out.data(), x.text(), y.text());
      Exact outText(2 * StringCipherSize(std::strlen(text.text()) + 1) + 1);
      ::SM2EncString(text.text(), outText.text(), x.text(), y.text());
      break;
    }
    case 3:  // decrypt arbitrary bytes
      Decrypt(in.Rest(), pair.d);
      break;
    case 4: {  // decrypt a real ciphertext, damaged
      std::vector<std::uint8_t> plain = in.Bytes(in.Byte());
      std::vector<std::uint8_t> cipher(plain.size() + 97);
      Exact p = Exact::From(plain);
      if (::SM2Enc(p.data(), static_cast<int>(plain.size()), cipher.data(), pair.x, pair.y) !=
          RC_OK) {
        std::abort();
      }
      Damage(in, cipher);
      Decrypt(cipher, pair.d);
      break;
    }
    case 5: {  // decrypt an arbitrary text with an arbitrary key text
      const std::string key = in.Text();
      DecryptText(in.Text(), key.c_str());
      break;
    }
    case 6: {  // decrypt a real text ciphertext, damaged or cut anywhere
      const std::string message = in.Text();
      const std::size_t n = message.size() + 1;
      std::vector<char> text(2 * StringCipherSize(n) + 1);
      if (::SM2EncString(message.c_str(), text.data(), pair.x, pair.y) != RC_OK) std::abort();
      std::string hex(text.data());
      const std::uint16_t cut = in.Word();
      if (cut & 1) hex.resize((cut >> 1) % (hex.size() + 1));
      while (!in.empty() && !hex.empty()) {
        const std::uint16_t at = in.Word();
        char c = static_cast<char>(in.Byte());
        hex[at % hex.size()] = c ? c : '0';
      }
      DecryptText(hex, pair.d);
      break;
    }
    default: {  // the signer digest from any coordinates
      Exact id = Exact::Of(in.Text()), x = Exact::Of(in.Text()), y = Exact::Of(in.Text());
      Exact z(32);
      ::GetZ(id.text(), x.text(), y.text(), z.data());
      break;
    }
  }
  return 0;
}
