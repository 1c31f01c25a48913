// SPDX-License-Identifier: BSD-2-Clause
// The hexadecimal text codec: two uppercase digits per byte when written; either case when
// read, any other character reading as the digit 0. Nothing here validates or fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorbel {

// Length of a NUL-terminated text; a null pointer counts as empty.
std::size_t TextLength(const char* text);

// Text to word: only the last eight characters count (the weight wraps to 0 after eight).
std::uint32_t ParseHexWord(const char* text);

// Bytes to text: 2 * count digits and a NUL. A count of 0 (or below) leaves `out` untouched.
char* ByteArrayToHexString(const std::uint8_t* in, char* out, int count);

// Text to bytes, (length + 1) / 2 of them; an odd last character forms a byte of its own.
// Returns the last byte's value, 0 for an empty text.
int HexStringToByteArray(const char* text, std::uint8_t* out);
// The same over at most the first 32 characters (at most 16 bytes written).
int HexStringToByteArrayEx(const char* text, std::uint8_t* out);

// The text's length plus one.
int GetLen(const char* text);

// Bytes to a cleared 64-character field (65 bytes with the NUL). Counts outside 0..32 are
// clamped so that nothing past the field is written.
void FormatHexBytes(char* field, const std::uint8_t* in, int count);

// Text to bytes, whole character pairs only (an odd last character is ignored). At most
// `capacity` bytes are written; accepted input (length / 2 <= capacity) is unaffected.
// Returns the number of bytes written.
std::size_t ParseHexBytes(const char* text, std::uint8_t* out, std::size_t capacity);
// ParseHexBytes that first sets *count to 32, whatever the text.
void ParseHexField(const char* text, std::uint8_t* out, std::size_t capacity, int* count);

}  // namespace quorbel
