// SPDX-License-Identifier: BSD-2-Clause
// key-sm2: the SM2 key pair and PIN that the key holds, and its signing and encryption.
#include <algorithm>
#include <array>

#include "cli.h"
#include "library.h"
#include "progress.h"
#include "sm2_options.h"

namespace quorbel::cli {
namespace {

using PinField = std::array<unsigned char, 16>;
constexpr char kPinHelp[] =
    "the PIN, up to 16 characters, sent zero-filled to 16 bytes (or -, env:NAME, @FILE; asked "
    "for when omitted)";

PinField Pin(const std::string& option, const SecretUse& use) {
  const std::string& what = use.what;
  std::string text = ReadSecret(option, use);
  if (text.size() > 16) throw UsageFailure(what + ": at most 16 characters");
  PinField pin{};
  std::copy(text.begin(), text.end(), pin.begin());
  return pin;
}

constexpr std::size_t kUserBlock = 80;
// The key encrypts 128 bytes at a time, each into a piece of 225.
constexpr std::size_t kPlainPiece = 128;
constexpr std::size_t kPieceOverhead = 97;
constexpr std::size_t kCipherPiece = kPlainPiece + kPieceOverhead;
constexpr std::size_t PiecesOf(std::size_t plain) {
  return (plain + kPlainPiece - 1) / kPlainPiece;
}

void Keygen(Session& s, const KeyOutput& o) {
  bool replace = ReplacesPrivateOut(o);
  Confirm(o.force, "key-sm2 keygen replaces the key pair the key holds. Go on?",
          "the key keeps its key pair");
  char d[65] = {};
  char x[65] = {};
  char y[65] = {};
  Check(YT_GenKeyPair(d, x, y, s.key()), "having the key generate a key pair");
  ShowKeyPair(s, o, replace, d, x, y);
}

struct StoreOptions {
  std::string privateKey;
  PublicKey pub;
  std::string userBlock;
  bool force = false;
};

void Store(Session& s, const StoreOptions& o) {
  // Everything to correct is said before the private key is asked for.
  CheckPublicKey(o.pub);
  Bytes user;
  if (!o.userBlock.empty()) {
    user = ParseHex(o.userBlock, "--user-block");
    if (user.size() > kUserBlock) throw UsageFailure("--user-block: at most 80 bytes");
    user.resize(kUserBlock);
  }
  std::string d = PrivateKey(o.privateKey);
  Confirm(o.force, "key-sm2 store replaces the key pair the key holds. Go on?",
          "the key keeps its key pair");
  Check(Set_SM2_KeyPair(d.c_str(), o.pub.x.c_str(), o.pub.y.c_str(),
                        user.empty() ? nullptr : user.data(), s.key()),
        "storing the key pair on the key");
  s.out.Value("stored", "key pair stored", true);
}

void Pubkey(Session& s) {
  char x[65] = {};
  char y[65] = {};
  Bytes user(kUserBlock);
  Check(Get_SM2_PubKey(x, y, user.data(), s.key()), "reading the key's public key");
  s.out.Value("x", "public X", std::string(x));
  s.out.Value("y", "public Y", std::string(y));
  s.out.Value("user_block", "user block", ToHex(user));
}

struct PinOptions {
  std::string pin;
  std::string next;
};

struct SignOptions : MessageInput {
  std::string pin;
  bool secondForm = false;
};

void Sign(Session& s, const SignOptions& o) {
  const std::string message = o.Text();
  PinField pin = Pin(o.pin, {"PIN", "--pin"});
  char signature[129] = {};
  Check((o.secondForm ? YtSign_2 : YtSign)(message.c_str(), signature, pin.data(), s.key()),
        "signing on the key");
  s.out.Value("signature", "signature", std::string(signature));
}

void Verify(Session& s, VerifyOptions o) {
  std::string sig = CheckHexText(o.signature, 128, "--signature");
  const std::string message = o.Text();
  if (o.pub.x.empty()) {
    // The key's own public key, when none is given.
    char x[65] = {};
    char y[65] = {};
    Bytes user(kUserBlock);
    Check(Get_SM2_PubKey(x, y, user.data(), s.key()), "reading the key's public key");
    o.pub = {x, y};
  }
  CheckPublicKey(o.pub);
  int verdict = -1;
  Check(YtVerfiy(o.id.c_str(), message.c_str(), o.pub.x.c_str(), o.pub.y.c_str(), sig.c_str(),
                 &verdict, s.key()),
        "verifying on the key");
  // The key answers 1 for a valid signature; anything else is a rejection.
  bool valid = verdict == 1;
  s.out.Value("verdict", "the key's verdict", valid ? "valid" : "invalid");
  if (s.out.json()) s.out.Set("verdict", valid);
  s.out.Set("verdict_byte", verdict);
  if (!valid) {
    throw VerdictFailure("the key rejected the signature (its verdict: " + std::to_string(verdict) +
                         ")");
  }
}

void Encrypt(Session& s, const DataInput& in) {
  if (!in.text.empty()) {
    std::size_t n = in.text.size() + 1;
    std::string hex(2 * (n + 97 * ((n + 127) / 128)) + 1, '\0');
    Check(SM2_EncString(in.text.c_str(), hex.data(), s.key()), "encrypting the text on the key");
    hex.resize(hex.find('\0'));
    ShowCiphertext(s, in.out, ParseHex(hex, "ciphertext"));
    return;
  }
  Bytes plain = in.Read();
  if (plain.empty()) throw UsageFailure("key-sm2 encrypt: nothing to encrypt");
  std::size_t pieces = PiecesOf(plain.size());
  Bytes cipher(plain.size() + kPieceOverhead * pieces);
  // Pieces are independent and concatenated, so runs of whole pieces give what one call gives.
  Progress progress("encrypting on the key", plain.size(), pieces, ProgressWanted(s.quiet));
  Check(InPieces(progress, pieces, plain.size(), kPlainPiece,
                 [&](std::size_t first, std::size_t count) {
                   std::size_t from = first * kPlainPiece;
                   std::size_t n = std::min(count * kPlainPiece, plain.size() - from);
                   return SM2_EncBuf(plain.data() + from, cipher.data() + first * kCipherPiece,
                                     static_cast<int>(n), s.key());
                 }),
        "encrypting on the key");
  ShowCiphertext(s, in.out, cipher);
}

struct DecryptOptions : CipherInput {
  std::string pin;
};

void Decrypt(Session& s, const DecryptOptions& o) {
  Bytes cipher = o.Read();
  if (cipher.empty()) throw UsageFailure("key-sm2 decrypt: nothing to decrypt");
  std::size_t pieces = (cipher.size() + kCipherPiece - 1) / kCipherPiece;
  std::size_t last = cipher.size() - (pieces - 1) * kCipherPiece;
  if (!o.textForm && last <= kPieceOverhead)
    throw UsageFailure("key-sm2 decrypt: this is not a ciphertext of the key's pieces");
  PinField pin = Pin(o.pin, {"PIN", "--pin"});
  // Every piece decrypts to 97 bytes less than it holds; a buffer as long as the ciphertext
  // holds any plaintext it can give.
  Bytes plain(cipher.size() + 1);
  if (o.textForm) {
    // SM2_DecString neither clears nor terminates its output, so runs of pieces fill it as one
    // call does.
    std::string hex = ToHex(cipher);
    Progress progress("decrypting on the key", cipher.size(), pieces, ProgressWanted(s.quiet));
    Check(InPieces(progress, pieces, cipher.size(), kCipherPiece,
                   [&](std::size_t first, std::size_t count) {
                     std::size_t from = first * kCipherPiece;
                     std::size_t n = std::min(count * kCipherPiece, cipher.size() - from);
                     std::string run = hex.substr(2 * from, 2 * n);
                     return SM2_DecString(
                         run.c_str(), reinterpret_cast<char*>(plain.data() + first * kPlainPiece),
                         pin.data(), s.key());
                   }),
          "decrypting the text on the key");
    ShowPlaintext(s, o.out, plain, true);
    return;
  }
  Progress progress("decrypting on the key", cipher.size(), pieces, ProgressWanted(s.quiet));
  Check(InPieces(progress, pieces, cipher.size(), kCipherPiece,
                 [&](std::size_t first, std::size_t count) {
                   std::size_t from = first * kCipherPiece;
                   std::size_t n = std::min(count * kCipherPiece, cipher.size() - from);
                   return SM2_DecBuf(cipher.data() + from, plain.data() + first * kPlainPiece,
                                     static_cast<int>(n), pin.data(), s.key());
                 }),
        "decrypting on the key");
  plain.resize(cipher.size() - kPieceOverhead * pieces);
  ShowPlaintext(s, o.out, plain, false);
}

void AddKeySm2Commands(CLI::App& app, Session& s) {
  CLI::App* group =
      AddGroup(app, "key-sm2", "SM2 on the key: its key pair, PIN, signing, encryption");

  auto k = std::make_shared<KeyOutput>();
  AddKeyOutputOptions(
      AddCommand(*group, s, "keygen",
                 "Have the key generate its key pair (the private key is shown only when asked)",
                 [&s, k] { Keygen(s, *k); }),
      *k);

  auto st = std::make_shared<StoreOptions>();
  CLI::App* store = AddCommand(*group, s, "store", "Store a key pair (and a user block) on the key",
                               [&s, st] { Store(s, *st); });
  store->add_option("--private-key", st->privateKey, kPrivateKeyHelp);
  AddPublicKeyOptions(store, st->pub, true);
  store->add_option("--user-block", st->userBlock,
                    "up to 80 bytes of your own, as hex (zero-filled)");
  store->add_flag("--force", st->force, "replace the key's key pair without asking");

  AddCommand(*group, s, "pubkey", "Show the key's public key and user block", [&s] { Pubkey(s); });

  auto p = std::make_shared<PinOptions>();
  CLI::App* pin = AddCommand(*group, s, "pin", "Change the key's PIN", [&s, p] {
    PinField current = Pin(p->pin, {"current PIN", "--pin"});
    PinField next = Pin(p->next, {"new PIN", "--new-pin", true});
    Check(YtSetPin(current.data(), next.data(), s.key()), "changing the PIN");
    s.out.Value("changed", "PIN changed", true);
  });
  pin->add_option("--pin", p->pin, std::string("the current PIN: ") + kPinHelp);
  pin->add_option("--new-pin", p->next, std::string("the new PIN: ") + kPinHelp);

  auto sg = std::make_shared<SignOptions>();
  CLI::App* sign =
      AddCommand(*group, s, "sign", "Have the key sign a message (hashed with SM3 here)",
                 [&s, sg] { Sign(s, *sg); });
  AddMessageOptions(sign, *sg);
  sign->add_option("--pin", sg->pin, kPinHelp);
  sign->add_flag("--second-form", sg->secondForm, "use the key's second signing command");

  auto v = std::make_shared<VerifyOptions>();
  AddVerifyOptions(AddCommand(*group, s, "verify",
                              "Have the key verify a signature and show its verdict (without "
                              "--x/--y: the key's own public key)",
                              [&s, v] { Verify(s, *v); }),
                   *v, false);

  auto e = std::make_shared<DataInput>();
  CLI::App* encrypt = AddCommand(*group, s, "encrypt", "Have the key encrypt for its key pair",
                                 [&s, e] { Encrypt(s, *e); });
  AddDataInput(encrypt, *e, "with its terminator");
  AddOutOption(encrypt, e->out);

  auto d = std::make_shared<DecryptOptions>();
  CLI::App* decrypt = AddCommand(*group, s, "decrypt", "Have the key decrypt with its key pair",
                                 [&s, d] { Decrypt(s, *d); });
  AddCipherInput(decrypt, *d, kMaxDataFile + kPieceOverhead * PiecesOf(kMaxDataFile));
  decrypt->add_option("--pin", d->pin, kPinHelp);
}

const bool kFamily = RegisterFamily(70, AddKeySm2Commands);

void KeySm2Step(Demo& demo) {
  PinField pin{};
  std::copy_n(demo.factory.pin.begin(), std::min(demo.factory.pin.size(), pin.size()), pin.begin());
  demo.Say("the demo's key left its factory with a PIN the demo chose for it");
  if (!demo.Call("IniSM2", IniSM2())) return;
  char d[65] = {};
  char x[65] = {};
  char y[65] = {};
  demo.Call("SM2GenKeyBySoft: a key pair on the host", SM2GenKeyBySoft(d, x, y));
  unsigned char user[80] = "stored beside the key pair";
  demo.Call("Set_SM2_KeyPair: store the host's key pair on the key",
            Set_SM2_KeyPair(d, x, y, user, demo.key()));
  char kx[65] = {};
  char ky[65] = {};
  unsigned char userBack[80] = {};
  if (demo.Call("Get_SM2_PubKey", Get_SM2_PubKey(kx, ky, userBack, demo.key()))) {
    demo.Expect(std::string(kx) == x && std::string(ky) == y,
                "the key holds the host's public key");
    demo.Expect(std::equal(user, user + 80, userBack), "the user block came back");
  }

  const char* message = "signed by the key, verified by the host";
  char signature[129] = {};
  if (demo.Call("YtSign: the key signs", YtSign(message, signature, pin.data(), demo.key()))) {
    demo.Show("signature", signature);
    demo.Call("SM2Verfiy: the host verifies the key's signature",
              SM2Verfiy(kDemoSignerId, message, x, y, signature));
  }
  const char* hostMessage = "signed by the host, verified by the key";
  char unused[1] = {};
  if (demo.Call("SM2Sign: the host signs",
                SM2Sign(kDemoSignerId, hostMessage, unused, signature, d))) {
    int verdict = -1;
    if (demo.Call("YtVerfiy: the key verifies the host's signature",
                  YtVerfiy(kDemoSignerId, hostMessage, x, y, signature, &verdict, demo.key()))) {
      demo.Show("verdict", std::to_string(verdict));
      demo.Expect(verdict == 1, "the key found the host's signature valid");
    }
  }

  const std::string secret = "encrypted by the key, decrypted by the host";
  Bytes cipher(secret.size() + 97);
  if (demo.Call("SM2_EncBuf: the key encrypts",
                SM2_EncBuf(reinterpret_cast<const unsigned char*>(secret.data()), cipher.data(),
                           static_cast<int>(secret.size()), demo.key()))) {
    Bytes plain(secret.size());
    if (demo.Call("SM2Dec: the host decrypts with the private key",
                  SM2Dec(cipher.data(), static_cast<int>(cipher.size()), plain.data(), d))) {
      demo.Expect(std::string(plain.begin(), plain.end()) == secret,
                  "the host read the key's ciphertext");
    }
  }
  const std::string hostSecret = "encrypted by the host, decrypted by the key";
  Bytes hostCipher(hostSecret.size() + 97);
  if (demo.Call("SM2Enc: the host encrypts for the key's public key",
                SM2Enc(reinterpret_cast<const unsigned char*>(hostSecret.data()),
                       static_cast<int>(hostSecret.size()), hostCipher.data(), x, y))) {
    Bytes plain(hostSecret.size());
    if (demo.Call("SM2_DecBuf: the key decrypts",
                  SM2_DecBuf(hostCipher.data(), plain.data(), static_cast<int>(hostCipher.size()),
                             pin.data(), demo.key()))) {
      demo.Expect(std::string(plain.begin(), plain.end()) == hostSecret,
                  "the key read the host's ciphertext");
    }
  }
  PinField wrong{};
  std::fill(wrong.begin(), wrong.end(), '9');
  Bytes plain(hostSecret.size());
  demo.Expect(SM2_DecBuf(hostCipher.data(), plain.data(), static_cast<int>(hostCipher.size()),
                         wrong.data(), demo.key()) == RC_PIN_REFUSED,
              "a wrong PIN is refused (RC_PIN_REFUSED)");
  PinField next{};
  std::string nextText = "4321";
  std::copy(nextText.begin(), nextText.end(), next.begin());
  demo.Call("YtSetPin: a new PIN", YtSetPin(pin.data(), next.data(), demo.key()));
  demo.Call("YtSetPin: the factory PIN again", YtSetPin(next.data(), pin.data(), demo.key()));
  ReleaseSM2();
}

const bool kStep = RegisterDemoStep(70, "SM2 on the key, checked by the host", KeySm2Step);

}  // namespace
}  // namespace quorbel::cli
