// SPDX-License-Identifier: BSD-2-Clause
// A MinGW g++ application of quorbel.dll, linked against libquorbel.dll.a: quorbel.h declares
// SM2DecString and CQuorbel's copy assignment with C++ linkage, which g++ spells in its own way,
// and the import library binds those spellings to the DLL's exports. Exit code 0 when both
// calls reach the DLL.
#include <cstdio>

#include "quorbel.h"

int main() {
  CQuorbel a, b;
  if (&(a = b) != &a) return 1;
  char cipherText[] = "A";
  char out[16] = {};
  char privateKey[] = "";
  // Too short to be a ciphertext: the DLL's own answer, not a crash of an unbound call.
  if (SM2DecString(cipherText, out, privateKey) != RC_SM2_NUMBER) return 2;
  std::puts("bound");
  return 0;
}
