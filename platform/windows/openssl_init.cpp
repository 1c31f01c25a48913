// SPDX-License-Identifier: BSD-2-Clause
// libcrypto as the DLL starts and stops it. The DLL is linked with --wrap for both functions,
// so that libcrypto's own calls come here too.
//
// Initialisation never reads a configuration file: a libcrypto built to load no configuration by
// default is the first guard, this the second, whatever the archive's next OpenSSL does by default.
#include <openssl/crypto.h>
#include <windows.h>

namespace {
// libcrypto's internal OPENSSL_INIT_BASE_ONLY (include/crypto/ of its source; the same since
// OpenSSL 1.1.0), which it passes alone while it starts up and re-enters.
constexpr uint64_t kBaseOnly = 0x00040000L;
}  // namespace

extern "C" int __real_OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS* settings);

extern "C" int __wrap_OPENSSL_init_crypto(uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  if (!(options & kBaseOnly)) {
    options =
        (options & ~static_cast<uint64_t>(OPENSSL_INIT_LOAD_CONFIG)) | OPENSSL_INIT_NO_LOAD_CONFIG;
  }
  return __real_OPENSSL_init_crypto(options, settings);
}

// libcrypto's end for a broken internal invariant, without its message box or event-log
// report: the library shows and logs nothing. The process ends as libcrypto would end it.
extern "C" [[noreturn]] void __wrap_OPENSSL_die(const char*, const char*, int) {
  TerminateProcess(GetCurrentProcess(), 3);
  __builtin_unreachable();
}
