// The identity exports.
#include "quorbel.h"
#include "storage/identity.h"

extern "C" {

QUORBEL_API int NT_GetIDVersion(int* version, const char* keyPath) {
  return quorbel::GetVersion(version, keyPath);
}

QUORBEL_API int NT_GetVersionEx(int* version, const char* keyPath) {
  return quorbel::GetVersionEx(version, keyPath);
}

QUORBEL_API int GetID(int* id1, int* id2, const char* keyPath) {
  return quorbel::GetKeyId(id1, id2, keyPath);
}

QUORBEL_API int GetChipID(char* chipId, const char* keyPath) {
  return quorbel::GetChipId(chipId, keyPath);
}

QUORBEL_API int ReSet(const char* keyPath) {
  return quorbel::ResetKey(keyPath);
}

}  // extern "C"
