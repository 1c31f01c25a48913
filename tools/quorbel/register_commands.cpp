// SPDX-License-Identifier: BSD-2-Clause
// register: the key's 32-bit transform register (a value written, an answer read back).
#include <cstdint>
#include <cstdio>

#include "cli.h"
#include "library.h"

namespace quorbel::cli {
namespace {

std::string Hex32(int value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The register holds 32 bits, not a signed number: 0xA5C3E170 is 2781077872 in --json too.
void ShowAnswer(Session& s, int answer) {
  s.out.Set("answer", static_cast<std::uint32_t>(answer));
  s.out.Value("answer_hex", "answer", Hex32(answer));
}

// The four write forms: 1 and 2 also exist without the read-back.
using WriteThenRead = int (*)(int, int*, const char*);
// Addresses of the table's entries: the library is bound after this is made.
WriteThenRead* const kWriteThenRead[] = {&sWriteEx, &sWrite_2Ex, &sWriteEx_New, &sWrite_2Ex_New};

struct WriteOptions {
  long long value = 0;
  int form = 1;
  bool noRead = false;
};

void Write(Session& s, const WriteOptions& o) {
  if (o.value < -2147483648LL || o.value > 4294967295LL) {
    throw UsageFailure("register write: the value is a 32-bit number");
  }
  int value = static_cast<int>(static_cast<unsigned>(o.value));
  s.out.Set("value", static_cast<std::uint32_t>(value));
  s.out.Set("form", o.form);
  if (o.noRead) {
    if (o.form > 2) throw UsageFailure("register write: forms 3 and 4 always read the answer");
    Check((o.form == 1 ? sWrite : sWrite_2)(value, s.key()), "writing the register");
    s.out.Line("wrote " + Hex32(value) + " (form " + std::to_string(o.form) + ")");
    return;
  }
  int answer = 0;
  Check((*kWriteThenRead[o.form - 1])(value, &answer, s.key()), "writing and reading the register");
  ShowAnswer(s, answer);
}

void AddRegisterCommands(CLI::App& app, Session& s) {
  CLI::App* group = AddGroup(app, "register", "The key's transform register");
  AddCommand(*group, s, "read", "Read the register's current answer", [&s] {
    int answer = 0;
    Check(sRead(&answer, s.key()), "reading the register");
    ShowAnswer(s, answer);
  });
  auto w = std::make_shared<WriteOptions>();
  CLI::App* write =
      AddCommand(*group, s, "write", "Write a value (decimal or 0x hex) and read the key's answer",
                 [&s, w] { Write(s, *w); });
  write->add_option("value", w->value, "the 32-bit value")->required();
  write->add_option("--form", w->form, "which of the key's four transforms: 1 to 4")
      ->check(CLI::Range(1, 4));
  write->add_flag("--no-read", w->noRead, "write only, without reading the answer (forms 1, 2)");
}

const bool kFamily = RegisterFamily(40, AddRegisterCommands);

void RegisterStep(Demo& demo) {
  const int value = 0x12345678;
  int answer = 0;
  for (int form = 1; form <= 4; ++form) {
    if (demo.Call(
            "write " + Hex32(value) + " with form " + std::to_string(form) + ", read the answer",
            (*kWriteThenRead[form - 1])(value, &answer, demo.key()))) {
      demo.Show("answer", Hex32(answer));
    }
  }
  int again = 0;
  if (demo.Call("sRead: the answer once more, without writing", sRead(&again, demo.key()))) {
    demo.Show("answer", Hex32(again));
    demo.Expect(again == answer, "the register keeps its last answer");
  }
}

const bool kStep = RegisterDemoStep(40, "The transform register", RegisterStep);

}  // namespace
}  // namespace quorbel::cli
