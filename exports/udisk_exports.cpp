// The key-disk and disk-mode exports.
#include "access/key_disks.h"
#include "frame/call_frame.h"
#include "quorbel.h"

extern "C" {

QUORBEL_API int FindU(int index, char* path) {
  return quorbel::WithKeyHold([&] { return quorbel::ScanKeyDisks(index, path); });
}

QUORBEL_API int IsUReadOnly(int* readOnly, const char* drive) {
  return quorbel::WithKeyHold([&] { return quorbel::QueryUReadOnly(drive, readOnly); });
}

QUORBEL_API int SetHidOnly(int flag, const char* keyPath) {
  return quorbel::WithKeyHold([&] {
    return quorbel::SendModeCommand(quorbel::HidOnlyFlagByte(flag), quorbel::kHidOnlyCommand,
                                    keyPath);
  });
}

QUORBEL_API int SetUReadOnly(const char* keyPath) {
  return quorbel::WithKeyHold([&] {
    return quorbel::SendModeCommand(quorbel::kUReadOnlyFlagByte, quorbel::kUReadOnlyCommand,
                                    keyPath);
  });
}

}  // extern "C"
