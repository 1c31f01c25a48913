// SPDX-License-Identifier: BSD-2-Clause
// sm2 and sm3: SM2 signatures and encryption and SM3 digests on the host, no key involved.
#include <algorithm>

#include "cli.h"
#include "library.h"
#include "sm2_options.h"
#include "sm3_stream.h"

namespace quorbel::cli {
namespace {

// The host SM2 functions share one process-wide domain; the tool holds it for one command.
class Sm2Domain {
 public:
  Sm2Domain() { Check(IniSM2(), "setting up the SM2 domain"); }
  ~Sm2Domain() { ReleaseSM2(); }
  Sm2Domain(const Sm2Domain&) = delete;
  Sm2Domain& operator=(const Sm2Domain&) = delete;
};

void Keygen(Session& s, const KeyOutput& o) {
  if (o.privateOut.empty() && !o.showPrivate) {
    throw UsageFailure(
        "sm2 keygen: say where the private key goes: --private-out FILE or --show-private");
  }
  bool replace = ReplacesPrivateOut(o);
  Sm2Domain domain;
  char d[65] = {};
  char x[65] = {};
  char y[65] = {};
  Check(SM2GenKeyBySoft(d, x, y), "generating an SM2 key pair");
  ShowKeyPair(s, o, replace, d, x, y);
}

struct SignOptions : MessageInput {
  std::string id;
  std::string privateKey;
};

void Sign(Session& s, const SignOptions& o) {
  const std::string message = o.Text();
  std::string d = PrivateKey(o.privateKey);
  Sm2Domain domain;
  char signature[129] = {};
  char unused[1] = {};
  Check(SM2Sign(o.id.c_str(), message.c_str(), unused, signature, d.c_str()),
        "signing the message");
  s.out.Value("signature", "signature", std::string(signature));
}

void Verify(Session& s, const VerifyOptions& o) {
  std::string sig = CheckHexText(o.signature, 128, "--signature");
  CheckPublicKey(o.pub);
  const std::string message = o.Text();
  Sm2Domain domain;
  Check(SM2Verfiy(o.id.c_str(), message.c_str(), o.pub.x.c_str(), o.pub.y.c_str(), sig.c_str()),
        "verifying the signature");
  s.out.Value("valid", "signature valid", true);
}

struct EncryptOptions : DataInput {
  PublicKey pub;
};

void Encrypt(Session& s, const EncryptOptions& o) {
  CheckPublicKey(o.pub);
  Sm2Domain domain;
  if (!o.text.empty()) {
    // The text form: the text and its NUL in pieces of 128 bytes, each its own ciphertext.
    std::size_t n = o.text.size() + 1;
    std::string hex(2 * (n + 97 * ((n + 127) / 128)) + 1, '\0');
    Check(SM2EncString(o.text.c_str(), hex.data(), o.pub.x.c_str(), o.pub.y.c_str()),
          "encrypting the text");
    hex.resize(hex.find('\0'));
    ShowCiphertext(s, o.out, ParseHex(hex, "ciphertext"));
    return;
  }
  Bytes plain = o.Read();
  Bytes cipher(plain.size() + 97);
  Check(SM2Enc(plain.data(), static_cast<int>(plain.size()), cipher.data(), o.pub.x.c_str(),
               o.pub.y.c_str()),
        "encrypting");
  ShowCiphertext(s, o.out, cipher);
}

struct DecryptOptions : CipherInput {
  std::string privateKey;
};

void Decrypt(Session& s, const DecryptOptions& o) {
  Bytes cipher = o.Read();
  std::string d = PrivateKey(o.privateKey);
  Sm2Domain domain;
  if (o.textForm) {
    std::string hex = ToHex(cipher);
    // The plaintext is shorter than the ciphertext, whatever its pieces.
    Bytes plain(cipher.size() + 1);
    Check(SM2DecString(hex.data(), reinterpret_cast<char*>(plain.data()), d.data()),
          "decrypting the text");
    ShowPlaintext(s, o.out, plain, true);
    return;
  }
  if (cipher.size() < 97) throw UsageFailure("sm2 decrypt: a ciphertext has at least 97 bytes");
  Bytes plain(cipher.size() - 97);
  Check(SM2Dec(cipher.data(), static_cast<int>(cipher.size()), plain.data(), d.c_str()),
        "decrypting");
  ShowPlaintext(s, o.out, plain, false);
}

void Hash(Session& s, const DataInput& in) {
  // A file of any size and content is streamed through OpenSSL's SM3; the library's digest
  // (GetHashMsgValue) hashes texts, and does so for a text or hex bytes without a zero byte.
  if (!in.file.empty()) {
    Sm3Stream sm3;
    ReadInputChunks(in.file, kAnySize, "--file",
                    [&](std::span<const std::uint8_t> chunk) { sm3.Update(chunk); });
    s.out.Value("sm3", "SM3", sm3.Final());
    return;
  }
  Bytes data = in.text.empty() ? in.Read() : Bytes(in.text.begin(), in.text.end());
  if (std::find(data.begin(), data.end(), 0) != data.end()) {
    Sm3Stream sm3;
    sm3.Update(data);
    s.out.Value("sm3", "SM3", sm3.Final());
    return;
  }
  std::string text(data.begin(), data.end());
  unsigned char digest[32] = {};
  GetHashMsgValue(text.c_str(), digest);
  s.out.Value("sm3", "SM3", ToHex(digest));
}

// Bytes from the library's random generator, seeded with the time first.
Bytes RandomBytes(int count) {
  IniRnd();
  Bytes bytes(static_cast<std::size_t>(count));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(GetRnd());
  return bytes;
}

void AddSm2Commands(CLI::App& app, Session& s) {
  CLI::App* group = AddGroup(app, "sm2", "SM2 on the host (no key): keys, signatures, encryption");

  auto count = std::make_shared<int>(16);
  AddCommand(*group, s, "random", "Random bytes from the generator the host SM2 draws from",
             [&s, count] { s.out.Value("hex", "random", ToHex(RandomBytes(*count))); })
      ->add_option("--count,-n", *count, "how many bytes (1 to 4096)")
      ->check(CLI::Range(1, 4096));

  auto k = std::make_shared<KeyOutput>();
  AddKeyOutputOptions(
      AddCommand(*group, s, "keygen", "Generate an SM2 key pair", [&s, k] { Keygen(s, *k); }), *k);

  auto sg = std::make_shared<SignOptions>();
  CLI::App* sign =
      AddCommand(*group, s, "sign", "Sign a message (SM3 with the signer ID, then SM2)",
                 [&s, sg] { Sign(s, *sg); });
  sign->add_option("--id", sg->id, "the signer ID, like 1234567812345678")->required();
  AddMessageOptions(sign, *sg);
  sign->add_option("--private-key", sg->privateKey, kPrivateKeyHelp);

  auto v = std::make_shared<VerifyOptions>();
  AddVerifyOptions(
      AddCommand(*group, s, "verify", "Verify a signature; fails when it does not verify",
                 [&s, v] { Verify(s, *v); }),
      *v, true);

  auto e = std::make_shared<EncryptOptions>();
  CLI::App* encrypt =
      AddCommand(*group, s, "encrypt", "Encrypt for a public key", [&s, e] { Encrypt(s, *e); });
  AddPublicKeyOptions(encrypt, e->pub, true);
  AddDataInput(encrypt, *e, "--text encrypts the text with its terminator, in 128-byte pieces");
  AddOutOption(encrypt, e->out);

  auto d = std::make_shared<DecryptOptions>();
  CLI::App* decrypt =
      AddCommand(*group, s, "decrypt", "Decrypt with a private key", [&s, d] { Decrypt(s, *d); });
  decrypt->add_option("--private-key", d->privateKey, kPrivateKeyHelp);
  // SM2Enc makes one ciphertext, 97 bytes longer than its plaintext.
  AddCipherInput(decrypt, *d, kMaxDataFile + 97);

  CLI::App* sm3 = AddGroup(app, "sm3", "SM3 digests on the host");
  auto h = std::make_shared<DataInput>();
  CLI::App* hash = AddCommand(*sm3, s, "hash",
                              "The SM3 digest of a text, hex bytes or a file (a file of any size, "
                              "read as a stream; - for standard input)",
                              [&s, h] { Hash(s, *h); });
  AddDataInput(hash, *h, "", /*anySize=*/true);
}

const bool kFamily = RegisterFamily(60, AddSm2Commands);

void HostSm2Step(Demo& demo) {
  unsigned char digest[32] = {};
  GetHashMsgValue("abc", digest);
  demo.Show("SM3(\"abc\")", ToHex(digest));
  demo.Expect(ToHex(digest) == "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0",
              "SM3 gives the standard's digest of \"abc\"");
  demo.Show("IniRnd, then GetRnd eight times", ToHex(RandomBytes(8)));
  if (!demo.Call("IniSM2: set up the curve", IniSM2())) return;
  char d[65] = {};
  char x[65] = {};
  char y[65] = {};
  if (demo.Call("SM2GenKeyBySoft: a key pair on the host", SM2GenKeyBySoft(d, x, y))) {
    demo.Show("public X", x);
    demo.Show("public Y", y);
    demo.Show("private key", "64 hex digits, not shown");
    char signature[129] = {};
    char unused[1] = {};
    const char* message = "signed on the host";
    if (demo.Call("SM2Sign", SM2Sign(kDemoSignerId, message, unused, signature, d))) {
      demo.Show("signature", signature);
      demo.Call("SM2Verfiy of that signature", SM2Verfiy(kDemoSignerId, message, x, y, signature));
      demo.Expect(SM2Verfiy(kDemoSignerId, "another message", x, y, signature) == RC_SM2_VERIFY,
                  "the signature does not verify for another message (RC_SM2_VERIFY)");
    }
    const std::string secret = "encrypted on the host";
    Bytes cipher(secret.size() + 97);
    Bytes plain(secret.size());
    if (demo.Call("SM2Enc", SM2Enc(reinterpret_cast<const unsigned char*>(secret.data()),
                                   static_cast<int>(secret.size()), cipher.data(), x, y)) &&
        demo.Call("SM2Dec",
                  SM2Dec(cipher.data(), static_cast<int>(cipher.size()), plain.data(), d))) {
      demo.Expect(std::string(plain.begin(), plain.end()) == secret,
                  "SM2Dec gave the plaintext back");
    }
  }
  ReleaseSM2();
  demo.Say("ReleaseSM2: the curve is freed");
}

const bool kStep = RegisterDemoStep(60, "SM2 and SM3 on the host", HostSm2Step);

}  // namespace
}  // namespace quorbel::cli
