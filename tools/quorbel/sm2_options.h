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

struct VerifyOptions {
  std::string id;
  std::string message;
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
  // The bytes of --hex or --file.
  Bytes Read() const;
};
void AddDataInput(CLI::App* cmd, DataInput& in, const std::string& textNote);
void AddOutOption(CLI::App* cmd, std::string& out);

// Ciphertext in: --hex or --file; --text when it came from a text encryption.
struct CipherInput {
  std::string hex;
  std::string file;
  std::string out;
  bool textForm = false;
  Bytes Read() const;
};
void AddCipherInput(CLI::App* cmd, CipherInput& in);

// A ciphertext as hex on standard output, or its raw bytes to --out.
void ShowCiphertext(Session& s, const std::string& out, const Bytes& cipher);
// A plaintext: the text up to its NUL for the text forms; hex (and the text when it is
// printable) for the buffer forms; raw bytes to --out.
void ShowPlaintext(Session& s, const std::string& out, const Bytes& plain, bool textForm);

}  // namespace quorbel::cli
