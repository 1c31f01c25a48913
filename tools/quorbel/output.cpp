#include "tools/quorbel/output.h"

#include <iostream>

#include "tools/quorbel/hex.h"
#include "tools/quorbel/terminal.h"

namespace quorbel::cli {

bool IsUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t b = bytes[i];
    std::size_t more = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= bytes.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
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
