// SPDX-License-Identifier: BSD-2-Clause
#include "sm2_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace quorbel::cli {

std::string PrivateKey(const std::string& option) {
  return CheckHexText(ReadSecret(option, {"private key", "--private-key"}), 64, "private key");
}

void AddPublicKeyOptions(CLI::App* cmd, PublicKey& key, bool required) {
  auto* x = cmd->add_option("--x", key.x, "the public key's X as 64 hex digits");
  auto* y = cmd->add_option("--y", key.y, "the public key's Y as 64 hex digits");
  if (required) {
    x->required();
    y->required();
  } else {
    x->needs(y);
    y->needs(x);
  }
}

void CheckPublicKey(const PublicKey& key) {
  CheckHexText(key.x, 64, "--x");
  CheckHexText(key.y, 64, "--y");
}

void AddKeyOutputOptions(CLI::App* cmd, KeyOutput& o) {
  cmd->add_option("--private-out", o.privateOut,
                  "write the private key to this file (created readable by its owner only)");
  cmd->add_flag("--show-private", o.showPrivate, "print the private key too");
  cmd->add_flag("--force", o.force, "replace what is there without asking");
}

bool ReplacesPrivateOut(const KeyOutput& o) {
  struct stat st {};
  if (o.privateOut.empty() || ::lstat(o.privateOut.c_str(), &st) != 0) return false;
  Confirm(o.force, "--private-out: replace " + o.privateOut + "?",
          o.privateOut + " is left as it was");
  return true;
}

void ShowKeyPair(Session& s, const KeyOutput& o, bool replace, const char* d, const char* x,
                 const char* y) {
  if (!o.privateOut.empty()) {
    WriteSecretFile(o.privateOut, d, replace);
    s.out.Value("private_key_file", "private key written to", o.privateOut);
  }
  if (o.showPrivate) s.out.Value("private_key", "private key", std::string(d));
  s.out.Value("x", "public X", std::string(x));
  s.out.Value("y", "public Y", std::string(y));
}

std::string MessageInput::Text() const {
  if (file.empty()) return message;
  const Bytes bytes = ReadInputFile(file, kMaxDataFile, "--file");
  const auto zero = std::find(bytes.begin(), bytes.end(), 0);
  if (zero != bytes.end()) {
    throw UsageFailure("--file: " + (file == "-" ? std::string("standard input") : file) +
                       " holds a zero byte at offset " + std::to_string(zero - bytes.begin()) +
                       ": the library signs texts, which end at their first zero byte");
  }
  return std::string(bytes.begin(), bytes.end());
}

void AddMessageOptions(CLI::App* cmd, MessageInput& in) {
  auto* group = cmd->add_option_group("message", "the message");
  group->add_option("--message,-m", in.message, "the message text");
  group->add_option("--file", in.file,
                    "the message as the bytes of a file (- for standard input; up to " +
                        std::to_string(kMaxDataFile) + " bytes, no zero byte)");
  group->require_option(1);
}

void AddVerifyOptions(CLI::App* cmd, VerifyOptions& o, bool publicKeyRequired) {
  cmd->add_option("--id", o.id, "the signer ID, like 1234567812345678")->required();
  AddMessageOptions(cmd, o);
  cmd->add_option("--signature", o.signature, "the signature as 128 hex digits (r then s)")
      ->required();
  AddPublicKeyOptions(cmd, o.pub, publicKeyRequired);
}

Bytes DataInput::Read() const {
  return file.empty() ? ParseHex(hex, "--hex") : ReadInputFile(file, kMaxDataFile, "--file");
}

void AddDataInput(CLI::App* cmd, DataInput& in, const std::string& textNote, bool anySize) {
  auto* group = cmd->add_option_group("input", "what to work on");
  group->add_option("--text", in.text, "a text" + (textNote.empty() ? "" : ": " + textNote));
  group->add_option("--hex", in.hex, "bytes as hex digits");
  group->add_option("--file", in.file,
                    anySize
                        ? std::string("the bytes of a file, of any size")
                        : "the bytes of a file (up to " + std::to_string(kMaxDataFile) + " bytes)");
  group->require_option(1);
}

void AddOutOption(CLI::App* cmd, std::string& out) {
  cmd->add_option("--out,-o", out, "write the raw result bytes to this file");
}

Bytes CipherInput::Read() const {
  return file.empty() ? ParseHex(hex, "--hex") : ReadInputFile(file, limit, "--file");
}

void AddCipherInput(CLI::App* cmd, CipherInput& in, std::size_t limit) {
  in.limit = limit;
  auto* group = cmd->add_option_group("input", "the ciphertext");
  group->add_option("--hex", in.hex, "the ciphertext as hex digits");
  group->add_option("--file", in.file,
                    "the ciphertext's bytes in a file (up to " + std::to_string(limit) +
                        " bytes: what encrypting " + std::to_string(kMaxDataFile) +
                        " bytes gives)");
  group->require_option(1);
  cmd->add_flag("--text", in.textForm, "the ciphertext came from encrypting a --text");
  AddOutOption(cmd, in.out);
}

void ShowCiphertext(Session& s, const std::string& out, const Bytes& cipher) {
  s.out.Set("length", cipher.size());
  if (!out.empty()) {
    WriteFileBytes(out, cipher);
    s.out.Value("file", std::to_string(cipher.size()) + " ciphertext bytes written to", out);
    return;
  }
  s.out.Value("hex", "ciphertext", ToHex(cipher));
}

void ShowPlaintext(Session& s, const std::string& out, const Bytes& plain, bool textForm) {
  if (textForm) {
    s.out.Text("text", "text", Bytes(plain.begin(), std::find(plain.begin(), plain.end(), 0)));
    return;
  }
  if (!out.empty()) {
    WriteFileBytes(out, plain);
    s.out.Value("file", std::to_string(plain.size()) + " plaintext bytes written to", out);
    return;
  }
  s.out.Value("hex", "plaintext", ToHex(plain));
  bool printable = !plain.empty() && std::all_of(plain.begin(), plain.end(), [](std::uint8_t c) {
    return std::isprint(c) || c == '\n' || c == '\t';
  });
  if (printable) s.out.Text("text", "text", plain);
}

}  // namespace quorbel::cli
