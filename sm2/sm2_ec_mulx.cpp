// SPDX-License-Identifier: BSD-2-Clause
// The same arithmetic with the multiplications, additions and subtractions in mulx, adcx and
// adox assembly (BMI2 and ADX), run only where the CPU has them.
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include "sm2/ct_check.h"
#include "sm2/sm2_ec.h"

#define QUORBEL_SM2_EC_NAME "mulx"
#define QUORBEL_SM2_EC_MULX 1
// Merging the limb selections into vector registers costs a stalled store forward each time.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
#include "sm2/sm2_ec_ops.h"

namespace quorbel {
const Sm2EcImplementation* Sm2EcMulx() {
  return &kThisImplementation;
}
}  // namespace quorbel
#else
#include "sm2/sm2_ec.h"
namespace quorbel {
const Sm2EcImplementation* Sm2EcMulx() {
  return nullptr;
}
}  // namespace quorbel
#endif
