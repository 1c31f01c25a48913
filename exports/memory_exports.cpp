// The protected memory exports.
#include "quorbel.h"
#include "storage/memory.h"

extern "C" {

QUORBEL_API int YRead(unsigned char* destination, short address, short length,
                      const char* password1, const char* password2, const char* keyPath) {
  return quorbel::YRead(destination, address, length, password1, password2, keyPath);
}

QUORBEL_API int YWrite(const unsigned char* source, short address, short length,
                       const char* password1, const char* password2, const char* keyPath) {
  return quorbel::YWrite(source, address, length, password1, password2, keyPath);
}

QUORBEL_API int YReadString(char* destination, short address, int length, const char* password1,
                            const char* password2, const char* keyPath) {
  return quorbel::YReadString(destination, address, length, password1, password2, keyPath);
}

QUORBEL_API int YWriteString(const char* text, short address, const char* password1,
                             const char* password2, const char* keyPath) {
  return quorbel::YWriteString(text, address, password1, password2, keyPath);
}

QUORBEL_API int SetReadPassword(const char* oldPassword1, const char* oldPassword2,
                                const char* newPassword1, const char* newPassword2,
                                const char* keyPath) {
  return quorbel::SetReadPassword(oldPassword1, oldPassword2, newPassword1, newPassword2, keyPath);
}

QUORBEL_API int SetWritePassword(const char* oldPassword1, const char* oldPassword2,
                                 const char* newPassword1, const char* newPassword2,
                                 const char* keyPath) {
  return quorbel::SetWritePassword(oldPassword1, oldPassword2, newPassword1, newPassword2, keyPath);
}

}  // extern "C"
