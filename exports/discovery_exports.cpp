// The HID key discovery export.
#include "access/hid_enumeration.h"
#include "quorbel.h"

extern "C" {

QUORBEL_API int FindPort(int index, char* path) {
  return quorbel::FindPort(index, path);
}

}  // extern "C"
