// The block cipher exports and the host TEA twin.
#include "quorbel.h"
#include "storage/block_cipher.h"

extern "C" {

QUORBEL_API int SetCal_2(const char* keyText, const char* keyPath) {
  return quorbel::SetCal_2(keyText, keyPath);
}

QUORBEL_API int SetCal_New(const char* keyText, const char* keyPath) {
  return quorbel::SetCal_New(keyText, keyPath);
}

QUORBEL_API int Cal(const unsigned char* input, unsigned char* output, const char* keyPath) {
  return quorbel::Cal(input, output, keyPath);
}

QUORBEL_API int Cal_New(const unsigned char* input, unsigned char* output, const char* keyPath) {
  return quorbel::Cal_New(input, output, keyPath);
}

QUORBEL_API int EncString(const char* text, char* output, const char* keyPath) {
  return quorbel::EncString(text, output, keyPath);
}

QUORBEL_API int EncString_New(const char* text, char* output, const char* keyPath) {
  return quorbel::EncString_New(text, output, keyPath);
}

QUORBEL_API void EncBySoft(unsigned char* block, const unsigned char* key) {
  quorbel::EncBySoft(block, key);
}

QUORBEL_API void DecBySoft(unsigned char* block, const unsigned char* key) {
  quorbel::DecBySoft(block, key);
}

QUORBEL_API void DecString(const char* hexText, unsigned char* output, const char* keyText) {
  quorbel::DecString(hexText, output, keyText);
}

}  // extern "C"
