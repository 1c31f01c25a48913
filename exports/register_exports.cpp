// The transform register exports.
#include "quorbel.h"
#include "storage/transform_register.h"

extern "C" {

QUORBEL_API int sRead(int* answer, const char* keyPath) {
  return quorbel::sRead(answer, keyPath);
}

QUORBEL_API int sWrite(int value, const char* keyPath) {
  return quorbel::sWrite(value, keyPath);
}

QUORBEL_API int sWrite_2(int value, const char* keyPath) {
  return quorbel::sWrite_2(value, keyPath);
}

QUORBEL_API int sWriteEx(int value, int* answer, const char* keyPath) {
  return quorbel::sWriteEx(value, answer, keyPath);
}

QUORBEL_API int sWrite_2Ex(int value, int* answer, const char* keyPath) {
  return quorbel::sWrite_2Ex(value, answer, keyPath);
}

QUORBEL_API int sWriteEx_New(int value, int* answer, const char* keyPath) {
  return quorbel::sWriteEx_New(value, answer, keyPath);
}

QUORBEL_API int sWrite_2Ex_New(int value, int* answer, const char* keyPath) {
  return quorbel::sWrite_2Ex_New(value, answer, keyPath);
}

}  // extern "C"
