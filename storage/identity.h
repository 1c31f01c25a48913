// SPDX-License-Identifier: BSD-2-Clause
// Version, identity, chip identity and reset of a key: each one short command (ReSet a fixed
// sequence of them) under the key lock.
#pragma once

namespace quorbel {

// The version byte (command 0x01), 0..255, into *version on success.
int GetVersion(int* version, const char* keyPath);
// The extended version byte (command 0x05), 0..255.
int GetVersionEx(int* version, const char* keyPath);
// The 8 identity bytes (command 0x02) as two words, most significant byte first.
int GetKeyId(int* first, int* second, const char* keyPath);
// The chip identity (command 0x53) as 32 hex digits and a NUL; the 33 bytes are cleared on
// every path, after the lock is released. RC_STATUS_MARK when the answer lacks 0x20.
int GetChipId(char* text, const char* keyPath);
// The version command, then up to four resets (command 0x20), stopping at the first failure.
int ResetKey(const char* keyPath);

}  // namespace quorbel
