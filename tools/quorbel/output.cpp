// SPDX-License-Identifier: BSD-2-Clause
#include "output.h"

#include <iostream>

#include "hex.h"
#include "terminal.h"
#include "utf8.h"

namespace quorbel::cli {

void Warn(const std::string& message) {
  std::cerr << "quorbel: warning: " << message << "\n";
}

bool IsUtf8(std::span<const std::uint8_t> bytes) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0, n = 0; i < bytes.size(); i += n) {
    n = Utf8Sequence(bytes, i, &cp);
    if (n == 0) return false;
  }
  return true;
}

void Output::Value(const std::string& key, const std::string& label, const nlohmann::json& value) {
  if (json_) {
    object_[key] = value;
    return;
  }
  std::cout << label << ": " << (value.is_string() ? value.get<std::string>() : value.dump())
            << "\n";
}

void Output::Text(const std::string& key, const std::string& label,
                  std::span<const std::uint8_t> bytes, const std::string& hexKey) {
  object_[hexKey] = ToHex(bytes);
  std::string text(bytes.begin(), bytes.end());
  if (json_) {
    object_[key] = IsUtf8(bytes) ? nlohmann::json(text) : nlohmann::json(nullptr);
    return;
  }
  // Raw bytes only to a pipe or a file: on a terminal they could be its escape sequences.
  std::cout << label << ": " << (OutputIsTerminal() ? TerminalSafe(bytes) : text) << "\n";
}

void Output::Line(const std::string& text) {
  if (!json_) std::cout << text << "\n";
}

void Output::Print() {
  // Texts the tool did not make (a key path, a message) may not be UTF-8: replaced, never fatal.
  std::cout << object_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

int Output::Succeed() {
  if (json_) {
    object_["ok"] = true;
    Print();
  }
  return kExitOk;
}

int Output::Fail(const Failure& failure) {
  std::cerr << "quorbel: " << failure.what() << "\n";
  if (json_) {
    std::optional<int> code = failure.code();
    const char* name = code ? ResultName(*code) : nullptr;
    const char* hint = code ? ResultHint(*code) : nullptr;
    std::string doing = failure.doing();
    object_["ok"] = false;
    object_["exit_status"] = failure.status();
    object_["error"] = {{"kind", failure.kind()},
                        {"message", failure.what()},
                        {"code", code ? nlohmann::json(*code) : nlohmann::json(nullptr)},
                        {"name", name ? nlohmann::json(name) : nlohmann::json(nullptr)},
                        {"hint", hint ? nlohmann::json(hint) : nlohmann::json(nullptr)},
                        {"doing", doing.empty() ? nlohmann::json(nullptr) : nlohmann::json(doing)}};
    Print();
  }
  return failure.status();
}

}  // namespace quorbel::cli
