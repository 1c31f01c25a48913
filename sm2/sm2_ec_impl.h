// SPDX-License-Identifier: BSD-2-Clause
// The arithmetic of the SM2 curve: the field mod p and the scalars mod n in Montgomery form
// on four 64-bit limbs, Jacobian points (a = -3), and the scalar multiplications built on
// them. Included by one source per instruction set (portable, mulx), each of which gets its
// own copy: everything here has internal linkage, so the copies never merge.
//
// Constant time: everything that may see a secret (field, scalar, the *Ct point operations,
// lookups, recoding) runs the same instructions and touches the same addresses whatever the
// values; selections are masks, never branches or indices. The Var operations branch and are
// only for public values (verification, building tables from public points).
//
// Its rooms, each including the one it builds on: sm2_ec_field.h (mod p and mod n),
// sm2_ec_inversion.h, sm2_ec_point.h, sm2_ec_scalar.h (digit recodings) and sm2_ec_table.h
// (the multiplications over tables).
#pragma once

#include "sm2/sm2_ec_table.h"
