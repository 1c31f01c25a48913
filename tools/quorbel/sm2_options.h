// SPDX-License-Identifier: BSD-2-Clause
// Options and outputs shared by the host SM2 commands (sm2) and the on-key ones (key-sm2).
#pragma once

#include <string>

#include "cli.h"

namespace quorbel::cli {

// The signer ID the demo signs under: the usual default of SM2 signatures.
inline constexpr char kDemoSignerId[] = "1234567812345678";
inline constexpr char kPrivateKeyHelp[] =
    "the private key as 64 hex digits (or -, env:NAME, @FILE; asked for when omitted)";

// Reads a private key option (a secret) and checks its form.
std::string PrivateKey(const std::string& option);

struct PublicKey {
  std::string x;
  std::string y;
};
void AddPublicKeyOptions(CLI::App* cmd, PublicKey& key, bool required);
void CheckPublicKey(const PublicKey& key);

// Where a generated private key goes: a file readable by its owner, or shown when asked.
struct KeyOutput {
  std::string privateOut;
  bool showPrivate = false;
  bool force = false;  // replace without asking
};
void AddKeyOutputOptions(CLI::App* cmd, KeyOutput& o);
// Before the key pair is made: whether --private-out replaces a file, which is asked first.
bool ReplacesPrivateOut(const KeyOutput& o);
void ShowKeyPair(Session& s, const KeyOutput& o, bool replace, const char* d, const char* x,
                 const char* y);

// A message to sign or verify: -m TEXT or --file FILE (exactly one).
struct MessageInput {
  std::string message;
  std::string file;
  // The message text; a file's bytes must hold no zero byte, since the library signs texts.
  std::string Text() const;
};
void AddMessageOptions(CLI::App* cmd, MessageInput& in);

struct VerifyOptions : MessageInput {
  std::string id;
  std::string signature;
  PublicKey pub;
};
void AddVerifyOptions(CLI::App* cmd, VerifyOptions& o, bool publicKeyRequired);

// Plaintext in: --text, --hex or --file (exactly one); --out for the result.
struct DataInput {
  std::string text;
  std::string hex;
  std::string file;
  std::string out;
  // The bytes of --hex or --file (at most kMaxDataFile).
  Bytes Read() const;
};
// `anySize`: the command streams its --file, which has no bound.
void AddDataInput(CLI::App* cmd, DataInput& in, const std::string& textNote, bool anySize = false);
void AddOutOption(CLI::App* cmd, std::string& out);

// Ciphertext in: --hex or --file; --text when it came from a text encryption. Its bound is what
// encrypting the largest plaintext gives, so that whatever the tool encrypts it decrypts.
struct CipherInput {
  std::string hex;
  std::string file;
  std::string out;
  bool textForm = false;
  std::size_t limit = kMaxDataFile;
  Bytes Read() const;
};
void AddCipherInput(CLI::App* cmd, CipherInput& in, std::size_t limit);

// A ciphertext as hex on standard output, or its raw bytes to --out.
void ShowCiphertext(Session& s, const std::string& out, const Bytes& cipher);
// A plaintext: the text up to its NUL for the text forms; hex (and the text when it is
// printable) for the buffer forms; raw bytes to --out.
void ShowPlaintext(Session& s, const std::string& out, const Bytes& plain, bool textForm);

}  // namespace quorbel::cli
