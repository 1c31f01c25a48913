// SPDX-License-Identifier: BSD-2-Clause
// cipher: the key's two block ciphers, and the host's TEA twin of the first.
#include <algorithm>

#include "cli.h"
#include "library.h"

namespace quorbel::cli {
namespace {

constexpr char kKeyHelp[] =
    "the 16-byte cipher key as 32 hex digits (or -, env:NAME, @FILE; asked for when omitted)";

std::string CipherKey(const std::string& option) {
  return CheckHexText(ReadSecret(option, {"cipher key", "--cipher-key"}), 32, "cipher key");
}

struct Which {
  bool second = false;
};

void AddSecondFlag(CLI::App* cmd, Which& w) {
  cmd->add_flag("--second", w.second, "use the key's second cipher (it has no host twin)");
}

struct EncryptOptions : Which {
  std::string block;
  std::string text;
  bool host = false;
  bool pad = false;
  std::string cipherKey;
};

constexpr std::size_t kBlock = 8;

// The ciphertext under both names: "hex", as every command gives bytes, and "ciphertext", as
// the text calls it.
void ShowCipherText(Session& s, const std::string& hex) {
  s.out.Value("hex", "ciphertext", hex);
  s.out.Set("ciphertext", hex);
}

void EncryptText(Session& s, const EncryptOptions& o) {
  const std::size_t n = o.text.size() + 1;  // with its terminator
  if (o.pad) {
    // Zero bytes to a whole block: every byte encrypted, one block at a time as EncString
    // does, and cipher decrypt gives the text back up to its terminator.
    Bytes blocks((n + kBlock - 1) / kBlock * kBlock, 0);
    std::copy(o.text.begin(), o.text.end(), blocks.begin());
    for (std::size_t at = 0; at < blocks.size(); at += kBlock) {
      Check((o.second ? Cal_New : Cal)(blocks.data() + at, blocks.data() + at, s.key()),
            "encrypting the text on the key");
    }
    ShowCipherText(s, ToHex(blocks));
    s.out.Set("clear_tail", 0);
    return;
  }
  // The text and its NUL, padded to one block; whole blocks encrypted, the tail as it is.
  const std::size_t count = std::max(n, kBlock);
  std::string hex(2 * count + 1, '\0');
  Check((o.second ? EncString_New : EncString)(o.text.c_str(), hex.data(), s.key()),
        "encrypting the text on the key");
  hex.resize(hex.find('\0'));
  ShowCipherText(s, hex);
  const std::size_t tail = count % kBlock;
  s.out.Set("clear_tail", tail);
  if (tail > 0) {
    Warn("the last " + std::to_string(tail) +
         " bytes (the text's end and its terminator) are NOT encrypted: the key encrypts whole "
         "8-byte blocks and leaves the rest as it is; --pad encrypts every byte");
  }
}

void Encrypt(Session& s, const EncryptOptions& o) {
  if (o.pad && (o.text.empty() || o.host)) {
    throw UsageFailure("cipher encrypt: --pad is for a --text encrypted on the key");
  }
  if (!o.text.empty() && !o.host) {
    EncryptText(s, o);
    return;
  }
  if (o.block.empty()) throw UsageFailure("cipher encrypt: --host encrypts a --block (8 bytes)");
  Bytes block = ParseHex(o.block, "--block");
  if (block.size() != 8) throw UsageFailure("--block: a block is 8 bytes, 16 hex digits");
  if (o.host) {
    if (o.second) throw UsageFailure("cipher encrypt: the second cipher has no host twin");
    Bytes key = ParseHex(CipherKey(o.cipherKey), "cipher key");
    EncBySoft(block.data(), key.data());
  } else {
    Check((o.second ? Cal_New : Cal)(block.data(), block.data(), s.key()),
          "encrypting the block on the key");
  }
  ShowCipherText(s, ToHex(block));
}

struct DecryptOptions {
  std::string hex;
  std::string cipherKey;
};

void Decrypt(Session& s, const DecryptOptions& o) {
  // The library reads any character that is not a digit as a zero digit: it gets the digits
  // alone.
  std::string cipher = ToHex(ParseHex(o.hex, "--hex"));
  std::string key = CipherKey(o.cipherKey);
  Bytes plain(cipher.size() / 2);
  DecString(cipher.c_str(), plain.data(), key.c_str());
  s.out.Set("hex", ToHex(plain));
  auto end = std::find(plain.begin(), plain.end(), 0);
  if (end != plain.end()) {
    s.out.Text("text", "text", Bytes(plain.begin(), end), "text_hex");
  } else {
    s.out.Line("plaintext: " + ToHex(plain));
  }
}

void AddCipherCommands(CLI::App& app, Session& s) {
  CLI::App* group = AddGroup(app, "cipher", "The key's block ciphers (8-byte blocks, 16-byte key)");

  auto l = std::make_shared<EncryptOptions>();
  CLI::App* load = AddCommand(*group, s, "load", "Load a cipher key into the key", [&s, l] {
    std::string key = CipherKey(l->cipherKey);
    Check((l->second ? SetCal_New : SetCal_2)(key.c_str(), s.key()), "loading the cipher key");
    s.out.Value("loaded", std::string(l->second ? "second" : "first") + " cipher key loaded", true);
  });
  load->add_option("--cipher-key,-k", l->cipherKey, kKeyHelp);
  AddSecondFlag(load, *l);

  auto e = std::make_shared<EncryptOptions>();
  CLI::App* encrypt =
      AddCommand(*group, s, "encrypt",
                 "Encrypt one block, or a text (as hex), with the cipher key the key holds. A "
                 "text is encrypted in whole 8-byte blocks: the last (length + 1) mod 8 bytes "
                 "(its end and terminator) are left in the clear, and said so, unless --pad is "
                 "given",
                 [&s, e] { Encrypt(s, *e); });
  auto* in = encrypt->add_option_group("input", "what to encrypt");
  in->add_option("--block", e->block, "one 8-byte block as 16 hex digits");
  in->add_option("--text", e->text, "a text: with its terminator, in 8-byte blocks");
  in->require_option(1);
  encrypt->add_flag("--pad", e->pad,
                    "fill the text out with zero bytes to a whole block, so every byte is "
                    "encrypted (cipher decrypt gives the text back)");
  encrypt->add_flag("--host", e->host, "encrypt the block on the host with the TEA twin, no key");
  encrypt->add_option("--cipher-key,-k", e->cipherKey, std::string("with --host: ") + kKeyHelp);
  AddSecondFlag(encrypt, *e);

  auto d = std::make_shared<DecryptOptions>();
  CLI::App* decrypt = AddCommand(*group, s, "decrypt",
                                 "Decrypt, on the host, what the key's first cipher encrypted",
                                 [&s, d] { Decrypt(s, *d); });
  decrypt->add_option("--hex", d->hex, "the ciphertext as hex, as `cipher encrypt` gives it")
      ->required();
  decrypt->add_option("--cipher-key,-k", d->cipherKey, kKeyHelp);
}

const bool kFamily = RegisterFamily(50, AddCipherCommands);

void CipherStep(Demo& demo) {
  const char* keyText = "00112233445566778899AABBCCDDEEFF";
  const std::string text = "The key encrypts, the host decrypts.";
  demo.Call("SetCal_2: load a cipher key into the first cipher", SetCal_2(keyText, demo.key()));
  std::string hex(2 * (text.size() + 1) + 1, '\0');
  if (demo.Call("EncString: the key encrypts a text",
                EncString(text.c_str(), hex.data(), demo.key()))) {
    hex.resize(hex.find('\0'));
    demo.Show("ciphertext", hex);
    Bytes plain((hex.size() + 1) / 2);
    DecString(hex.c_str(), plain.data(), keyText);
    std::string back(plain.begin(), std::find(plain.begin(), plain.end(), 0));
    demo.Show("DecString on the host", back);
    demo.Expect(back == text, "the host's TEA twin decrypted what the key encrypted");
  }
  Bytes onKey = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes onHost = onKey;
  Bytes key = ParseHex(keyText, "key");
  if (demo.Call("Cal: one block on the key", Cal(onKey.data(), onKey.data(), demo.key()))) {
    EncBySoft(onHost.data(), key.data());
    demo.Show("key", ToHex(onKey));
    demo.Show("host", ToHex(onHost));
    demo.Expect(onKey == onHost, "Cal on the key equals EncBySoft on the host");
    DecBySoft(onHost.data(), key.data());
    demo.Expect(onHost == Bytes({1, 2, 3, 4, 5, 6, 7, 8}), "DecBySoft gives the block back");
  }
  demo.Say("the second cipher is the key's own, with no host twin:");
  demo.Call("SetCal_New", SetCal_New(keyText, demo.key()));
  Bytes second = {1, 2, 3, 4, 5, 6, 7, 8};
  if (demo.Call("Cal_New", Cal_New(second.data(), second.data(), demo.key()))) {
    demo.Show("block", ToHex(second));
  }
}

const bool kStep = RegisterDemoStep(50, "Block ciphers", CipherStep);

}  // namespace
}  // namespace quorbel::cli
