// SPDX-License-Identifier: BSD-2-Clause
// Marks for the constant-time check: a build with QUORBEL_CT_CHECK runs under valgrind's
// memcheck with secrets marked undefined, so that any branch or address that depends on one
// is reported; values that are public by design (results, outcomes that the caller sees) are
// marked defined again where they leave the secret computation. Elsewhere the marks vanish.
#pragma once

#if defined(QUORBEL_CT_CHECK)
#include <valgrind/memcheck.h>
#define QUORBEL_SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define QUORBEL_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#else
#define QUORBEL_SECRET(p, n) ((void)(p), (void)(n))
#define QUORBEL_PUBLIC(p, n) ((void)(p), (void)(n))
#endif
