// SPDX-License-Identifier: BSD-2-Clause
// Secrets (passwords, PINs, cipher and private keys): read from the command line, the
// terminal, standard input, the environment or a file, written only to files their owner
// alone can read, and never printed.
#pragma once

#include <string>

namespace quorbel::cli {

// What a secret is for: `what` names it to the person ("new PIN"), `option` is its option
// ("--new-pin"); a new secret typed at the terminal is asked twice.
struct SecretUse {
  std::string what;
  std::string option;
  bool isNew = false;
};

// A secret option's value: the text itself; "-" for the next line of standard input (not
// echoed on a terminal); "env:NAME" for the environment variable NAME; "@FILE" for the first
// line of a file. Omitted (empty), it is asked for on a terminal and refused without one.
std::string ReadSecret(const std::string& value, const SecretUse& use);
// Creates `path` readable by its owner only and writes `text` and a newline; an existing
// file is replaced only when `replace` is set.
void WriteSecretFile(const std::string& path, const std::string& text, bool replace);

}  // namespace quorbel::cli
