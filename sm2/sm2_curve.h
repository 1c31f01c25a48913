// SPDX-License-Identifier: BSD-2-Clause
// The SM2 recommended 256-bit prime curve of GB/T 32918.5, as 64-digit uppercase texts.
#pragma once

namespace quorbel {

inline constexpr char kSm2P[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
inline constexpr char kSm2A[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
inline constexpr char kSm2B[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
inline constexpr char kSm2Gx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
inline constexpr char kSm2Gy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
inline constexpr char kSm2N[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// Characters in one coordinate or scalar text, and bytes in its field.
inline constexpr int kSm2FieldDigits = 64;
inline constexpr int kSm2FieldBytes = 32;

}  // namespace quorbel
