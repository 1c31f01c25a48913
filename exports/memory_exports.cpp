// SPDX-License-Identifier: BSD-2-Clause
// The protected memory exports. A null buffer is an address outside the key's memory; a null
// password is refused as a wrong one would be, without being sent.
#include "exports/export_guard.h"
#include "quorbel.h"
#include "storage/memory.h"

using quorbel::AnyNull;
using quorbel::GuardKeyExport;

extern "C" {

QUORBEL_API int YRead(unsigned char* destination, short address, short length,
                      const char* password1, const char* password2, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!destination) return RC_ADDRESS_RANGE;
  // One missing word is enough to refuse the call. Reading has its own code, RC_READ_REFUSED,
  // while the writing exports answer RC_COMMAND_REFUSED.
  if (AnyNull(password1, password2)) return RC_READ_REFUSED;
  return GuardKeyExport(
      [&] { return quorbel::YRead(destination, address, length, password1, password2, keyPath); });
}

QUORBEL_API int YWrite(const unsigned char* source, short address, short length,
                       const char* password1, const char* password2, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // The source is tested before the passwords, so a call lacking both reports RC_ADDRESS_RANGE.
  if (!source) return RC_ADDRESS_RANGE;
  if (AnyNull(password1, password2)) return RC_COMMAND_REFUSED;
  return GuardKeyExport(
      [&] { return quorbel::YWrite(source, address, length, password1, password2, keyPath); });
}

// `length` is an int here but a short in YRead, so a caller switching to YRead must make sure the
// value still fits.
QUORBEL_API int YReadString(char* destination, short address, int length, const char* password1,
                            const char* password2, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!destination) return RC_ADDRESS_RANGE;
  if (AnyNull(password1, password2)) return RC_READ_REFUSED;
  return GuardKeyExport([&] {
    return quorbel::YReadString(destination, address, length, password1, password2, keyPath);
  });
}

// No length is passed, so `text` must end in a NUL. To read the same bytes back the caller
// supplies the count, as the round trip example does with 25.
QUORBEL_API int YWriteString(const char* text, short address, const char* password1,
                             const char* password2, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!text) return RC_ADDRESS_RANGE;
  if (AnyNull(password1, password2)) return RC_COMMAND_REFUSED;
  return GuardKeyExport(
      [&] { return quorbel::YWriteString(text, address, password1, password2, keyPath); });
}

QUORBEL_API int SetReadPassword(const char* oldPassword1, const char* oldPassword2,
                                const char* newPassword1, const char* newPassword2,
                                const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // A null new password does not mean "no password": it is refused just like a null old one. The
  // code is RC_COMMAND_REFUSED even for the read password, because this call changes the key
  // instead of reading its memory.
  if (AnyNull(oldPassword1, oldPassword2, newPassword1, newPassword2)) return RC_COMMAND_REFUSED;
  return GuardKeyExport([&] {
    return quorbel::SetReadPassword(oldPassword1, oldPassword2, newPassword1, newPassword2,
                                    keyPath);
  });
}

QUORBEL_API int SetWritePassword(const char* oldPassword1, const char* oldPassword2,
                                 const char* newPassword1, const char* newPassword2,
                                 const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (AnyNull(oldPassword1, oldPassword2, newPassword1, newPassword2)) return RC_COMMAND_REFUSED;
  return GuardKeyExport([&] {
    // The old pair goes before the new one. All five arguments have the same type, so the compiler
    // would not notice two of them swapped.
    return quorbel::SetWritePassword(oldPassword1, oldPassword2, newPassword1, newPassword2,
                                     keyPath);
  });
}

}  // extern "C"
