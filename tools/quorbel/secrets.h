// Secrets (passwords, PINs, cipher and private keys): read from the command line, standard
// input or a file, written only to files their owner alone can read, and never printed.
#pragma once

#include <string>

namespace quorbel::cli {

// A secret given on the command line: the text itself, "-" for the next line of standard
// input (not echoed when it is a terminal), or "@FILE" for the first line of a file.
std::string ReadSecret(const std::string& value, const std::string& what);
// Creates (or truncates) `path` readable by its owner only and writes `text` and a newline.
void WriteSecretFile(const std::string& path, const std::string& text);

}  // namespace quorbel::cli
