// SPDX-License-Identifier: BSD-2-Clause
// Writes the table of multiples of G (Sm2CombTable) as a C++ source of constant data, so that
// a process starts with it instead of spending about a millisecond on its first SM2 call. Run
// by the build on the build host (also for the Windows cross build), with the portable
// arithmetic; a test compares the result with every build's run-time construction.
//   sm2_base_table_gen OUTPUT.cpp
#include <cinttypes>
#include <cstdio>
#include <memory>

#define QUORBEL_SM2_EC_NAME "generator"
#include "sm2/sm2_ec_ops.h"

namespace {

void Row(std::FILE* out, const std::uint64_t (&entry)[8]) {
  std::fputs("{", out);
  for (int i = 0; i < 8; ++i) std::fprintf(out, "0x%016" PRIX64 "u%s", entry[i], i < 7 ? "," : "");
  std::fputs("}", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  auto table = std::make_unique<quorbel::Sm2CombTable>();
  quorbel::kThisImplementation.buildTable(table.get());
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Made by sm2/generator/sm2_base_table_gen.cpp at build time: the multiples of G.\n"
      "#include \"sm2/sm2_ec.h\"\n\nnamespace quorbel {\n\n"
      "alignas(64) const Sm2CombTable kSm2BuiltBaseTable = {\n{",
      out);
  for (const auto& row : table->entries) {
    std::fputs("{", out);
    for (const auto& entry : row) {
      Row(out, entry);
      std::fputs(",\n", out);
    }
    std::fputs("},\n", out);
  }
  std::fputs("},\n{", out);
  for (const auto& entry : table->odd) {
    Row(out, entry);
    std::fputs(",\n", out);
  }
  std::fputs("}};\n\n}  // namespace quorbel\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
