// SPDX-License-Identifier: BSD-2-Clause
// The person at the terminal: hidden prompts for secrets, confirmations before what cannot be
// undone, and text made safe to show there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorbel::cli {

bool InputIsTerminal();
bool OutputIsTerminal();

// Asks on the terminal and reads one line without echo; UsageFailure when input ends.
std::string AskHidden(const std::string& prompt);

// Goes on when `force` is set or the person at the terminal says yes to `question`. Without a
// terminal, UsageFailure saying that --force is needed; declined, a failure that says `kept`.
void Confirm(bool force, const std::string& question, const std::string& kept);

// `bytes` with every control character, backslash and byte that is not UTF-8 written as \xNN,
// so that what a key or a ciphertext holds cannot drive the terminal.
std::string TerminalSafe(std::span<const std::uint8_t> bytes);

}  // namespace quorbel::cli
