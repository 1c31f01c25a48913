#include "tools/quorbel/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "frame/result_codes.h"

namespace quorbel::cli {

CallFailure::CallFailure(int code, const std::string& doing)
    : std::runtime_error(doing + " failed: " + DescribeResult(code)), code_(code), doing_(doing) {}

void Check(int rc, const std::string& doing) {
  if (rc != 0) throw CallFailure(rc, doing);
}

std::string DescribeResult(int code) {
  const char* name = ResultCodeName(code);
  const char* hint = ResultCodeHint(code);
  if (name == nullptr) return "unknown result " + std::to_string(code);
  return std::string(name) + " (" + std::to_string(code) + "): " + hint;
}

void Output::Value(const std::string& key, const std::string& label, const nlohmann::json& value) {
  if (json_) {
    object_[key] = value;
    return;
  }
  std::cout << label << ": " << (value.is_string() ? value.get<std::string>() : value.dump())
            << "\n";
}

void Output::Line(const std::string& text) {
  if (!json_) std::cout << text << "\n";
}

CLI::App* AddCommand(CLI::App& parent, Session& session, const std::string& name,
                     const std::string& description, std::function<void()> work) {
  CLI::App* cmd = parent.add_subcommand(name, description);
  cmd->callback([&session, work = std::move(work)] { session.action = work; });
  return cmd;
}

CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* group = parent.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

namespace {

std::vector<CommandFamily>& FamilyList() {
  static std::vector<CommandFamily> list;
  return list;
}

std::vector<DemoStep>& DemoStepList() {
  static std::vector<DemoStep> list;
  return list;
}

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads one line from standard input; a terminal does not echo it.
std::string ReadStdinSecret(const std::string& what) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    // Echo off before the prompt shows: a secret typed (or pasted) as soon as the prompt
    // appears is neither echoed nor flushed away.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << what << ": " << std::flush;
  } else {
    terminal = false;
  }
  std::string line = FirstLine(std::cin);
  bool ended = !std::cin && line.empty();
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (ended) throw UsageFailure(what + ": standard input ended before the secret");
  return line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool RegisterFamily(int order, FamilyAdder add) {
  FamilyList().push_back({order, add});
  return true;
}

std::vector<CommandFamily> Families() {
  auto list = FamilyList();
  std::stable_sort(list.begin(), list.end(), [](const CommandFamily& a, const CommandFamily& b) {
    return a.order < b.order;
  });
  return list;
}

bool RegisterDemoStep(int order, const char* title, DemoStepFn run) {
  DemoStepList().push_back({order, title, run});
  return true;
}

std::vector<DemoStep> DemoSteps() {
  auto list = DemoStepList();
  std::stable_sort(list.begin(), list.end(),
                   [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
  return list;
}

std::string ReadSecret(const std::string& value, const std::string& what) {
  if (value == "-") return ReadStdinSecret(what);
  if (!value.empty() && value[0] == '@') {
    std::ifstream in(value.substr(1));
    if (!in) throw UsageFailure(what + ": cannot read " + value.substr(1));
    return FirstLine(in);
  }
  return value;
}

void WriteSecretFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw UsageFailure("cannot create " + path);
  // An existing file keeps its mode on open; narrow it before the secret goes in.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string line = text + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw UsageFailure("cannot write " + path);
}

Bytes ParseHex(const std::string& text, const std::string& what) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\n' || c == '\t') {
      if (high >= 0) throw UsageFailure(what + ": an odd hex digit before a separator");
      continue;
    }
    int digit = HexDigit(c);
    if (digit < 0) throw UsageFailure(what + ": '" + std::string(1, c) + "' is not a hex digit");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw UsageFailure(what + ": an odd number of hex digits");
  return bytes;
}

std::string CheckHexText(const std::string& text, std::size_t digits, const std::string& what) {
  bool allHex = std::all_of(text.begin(), text.end(), [](char c) { return HexDigit(c) >= 0; });
  if (text.size() != digits || !allHex) {
    throw UsageFailure(what + ": give exactly " + std::to_string(digits) + " hex digits");
  }
  return text;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::string HexDump(std::span<const std::uint8_t> bytes, unsigned firstAddress) {
  std::string dump;
  char buf[8];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(firstAddress + line));
    dump += buf;
    std::string chars;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        dump += buf;
        chars.push_back(std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.');
      } else {
        dump += "   ";
      }
    }
    dump += "  " + chars + "\n";
  }
  return dump;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageFailure("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw UsageFailure("cannot write " + path);
}

void Demo::BeginStep(const std::string& title) {
  ++steps_;
  step_ = {{"title", title}, {"ok", true}, {"events", nlohmann::json::array()}};
  out_.Line("");
  out_.Line(std::to_string(steps_) + ". " + title);
}

void Demo::EndStep() {
  out_.object()["steps"].push_back(step_);
}

void Demo::Say(const std::string& text) {
  step_["events"].push_back({{"say", text}});
  out_.Line("   " + text);
}

bool Demo::Call(const std::string& what, int rc) {
  const char* name = ResultCodeName(rc);
  step_["events"].push_back({{"call", what}, {"code", rc}, {"name", name ? name : ""}});
  if (rc == 0) {
    out_.Line("   " + what + " -> RC_OK");
    return true;
  }
  Fail(what + " -> " + DescribeResult(rc));
  return false;
}

bool Demo::Expect(bool ok, const std::string& what) {
  step_["events"].push_back({{"check", what}, {"ok", ok}});
  if (ok) {
    out_.Line("   ok: " + what);
    return true;
  }
  Fail("check failed: " + what);
  return false;
}

void Demo::Show(const std::string& label, const std::string& value) {
  step_["events"].push_back({{"show", label}, {"value", value}});
  out_.Line("     " + label + ": " + value);
}

void Demo::Fail(const std::string& message) {
  ++failures_;
  step_["ok"] = false;
  out_.Line("   FAILED " + message);
  if (out_.json()) std::cerr << "quorbel demo: " << message << "\n";
}

}  // namespace quorbel::cli
