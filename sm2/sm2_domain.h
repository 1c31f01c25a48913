// SPDX-License-Identifier: BSD-2-Clause
// The process-wide SM2 domain (the GB/T 32918.5 curve on OpenSSL's Montgomery method, with
// generator multiples precomputed), the random generator's seeding, and host key generation.
//
// Lifecycle: no domain until IniSM2 succeeds. A second IniSM2 builds a new domain and frees
// the one it replaces; a failing IniSM2 frees what it made and leaves no domain. ReleaseSM2
// frees the domain and marks it absent, so later operations refuse exactly as before IniSM2
// and a second ReleaseSM2 does nothing. No lock: one thread at a time.
#pragma once

#include <openssl/ec.h>

#include <cstdint>

namespace quorbel {

struct Sm2Domain {
  EC_GROUP* group = nullptr;
  BN_CTX* workspace = nullptr;  // one computation at a time
};

// The current domain; both members are null while it is not set up. On the library's
// arithmetic OpenSSL's group is built on the first call of this after IniSM2; its members
// are null when that build fails.
const Sm2Domain& CurrentSm2Domain();
// Whether IniSM2 has set the domain up (what the library's own arithmetic asks).
bool Sm2DomainReady();

// Builds and checks the curve. 0, or: -107 workspace or number, -108 group, -101 constant
// text, -110 curve equation, -109 point, -111 generator cannot be decompressed from Gx, is
// not on the curve, or cannot be installed, -112 affine coordinates, -113 y differs from Gy,
// -114 field not 256 bits, -115 order, -116 precomputation, -103 n*G, -117 n*G not infinity.
// `now` is the calendar time in seconds since 1970, from the caller's clock.
int IniSM2At(std::int64_t now);
void ReleaseSM2();

// Adds the calendar time `now` (8 bytes, least significant first) to the random generator's
// seed.
void IniRndAt(std::int64_t now);
// One random byte, 0..255 (0 if the generator fails).
int GetRnd();

// Writes d, X and Y as 64 uppercase digits and a NUL into three 65-byte buffers. 0, or -107,
// -102 (no domain), -120, -104, -112; on failure nothing is written.
int SM2GenKeyBySoft(char* privateKey, char* publicX, char* publicY);

}  // namespace quorbel
