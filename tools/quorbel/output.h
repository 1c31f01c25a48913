// SPDX-License-Identifier: BSD-2-Clause
// What a command reports. On the terminal each value is a "label: text" line; with --json
// every value lands in the one object printed when the run ends, failures included.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "failure.h"

namespace quorbel::cli {

// True when `bytes` are well-formed UTF-8, which JSON can carry as a string.
bool IsUtf8(std::span<const std::uint8_t> bytes);

// Something the user must know of what was done, on standard error (with --json too: the
// object on standard output stays one object).
void Warn(const std::string& message);

class Output {
 public:
  explicit Output(bool json = false) : json_(json) {}
  void SetJson(bool json) { json_ = json; }
  bool json() const { return json_; }

  void Value(const std::string& key, const std::string& label, const nlohmann::json& value);
  // Bytes meant as text: the JSON member is the text when it is UTF-8 and null otherwise
  // (the bytes themselves are always in `hexKey`).
  void Text(const std::string& key, const std::string& label, std::span<const std::uint8_t> bytes,
            const std::string& hexKey = "hex");
  // Only in the JSON object / only on the terminal.
  void Set(const std::string& key, nlohmann::json value) { object_[key] = std::move(value); }
  void Line(const std::string& text);

  nlohmann::json& object() { return object_; }

  // Ends the run: the JSON object (with --json) and, for a failure, its message on standard
  // error. Gives the exit status.
  int Succeed();
  int Fail(const Failure& failure);

 private:
  void Print();
  bool json_;
  nlohmann::json object_ = nlohmann::json::object();
};

}  // namespace quorbel::cli
