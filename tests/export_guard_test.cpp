// SPDX-License-Identifier: BSD-2-Clause
// The boundary every export runs its work in: whatever is thrown below becomes the export's
// code, with the outputs put as the export promises, and nothing else changes a result.
#include "exports/export_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quorbel {
namespace {

TEST(ExportGuardTest, AnythingThrownBecomesTheFamilysCodeAfterTheOutputsAreRestored) {
  const struct {
    const char* name;
    void (*raise)();
  } throws[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"length_error", [] { throw std::length_error("vector"); }},
      {"int", [] { throw 7; }},
  };
  for (const auto& t : throws) {
    SCOPED_TRACE(t.name);
    int restored = 0;
    const auto work = [&]() -> int {
      t.raise();
      return RC_OK;
    };
    EXPECT_EQ(GuardKeyExport(work, [&] { ++restored; }), RC_NO_MEMORY);
    EXPECT_EQ(GuardSm2Export(work, [&] { ++restored; }), RC_SM2_ALLOC);
    EXPECT_EQ(GuardKeyExport(work), RC_NO_MEMORY);
    EXPECT_EQ(restored, 2);
    bool ran = false;
    GuardVoidExport([&] {
      ran = true;
      t.raise();
    });
    EXPECT_TRUE(ran);
  }
}

TEST(ExportGuardTest, AResultPassesThroughAndTheOutputsAreLeftToTheWork) {
  int restored = 0;
  for (int code : {RC_OK, RC_NO_KEY, RC_SM2_C3}) {
    EXPECT_EQ(GuardKeyExport([&] { return code; }, [&] { ++restored; }), code);
    EXPECT_EQ(GuardSm2Export([&] { return code; }, [&] { ++restored; }), code);
  }
  EXPECT_EQ(restored, 0);
}

TEST(ExportGuardTest, AnyNullNamesAMissingPointerAmongAny) {
  int a = 0;
  const char* text = "t";
  EXPECT_FALSE(AnyNull(&a, text));
  EXPECT_TRUE(AnyNull(&a, static_cast<const char*>(nullptr)));
  EXPECT_TRUE(AnyNull(static_cast<int*>(nullptr), text, &a));
}

}  // namespace
}  // namespace quorbel
