// SPDX-License-Identifier: BSD-2-Clause
// The curve arithmetic on plain 64-bit multiplications (unsigned __int128).
#define QUORBEL_SM2_EC_NAME "portable"
// Merging the limb selections into vector registers costs a stalled store forward each time.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
#include "sm2/sm2_ec_ops.h"

namespace quorbel {
const Sm2EcImplementation& Sm2EcPortable() {
  return kThisImplementation;
}
}  // namespace quorbel
