// SPDX-License-Identifier: BSD-2-Clause
// The emulator daemon's wire format, shared by the daemon and its clients.
//
// A message is a JSON object preceded by its length as 4 bytes, least significant first.
// Requests carry "op" and the operation's arguments; every answer carries "ok". Byte strings
// travel as uppercase hexadecimal text. One request is answered before the next is read, so a
// connection needs no request identifiers.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::emu::wire {

using Json = nlohmann::json;

// Far above any request the library makes (a state dump is the largest message); a peer that
// announces more is not followed.
inline constexpr std::uint32_t kMaxMessageLength = 1u << 20;

inline bool WriteAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool ReadAll(int fd, void* data, std::size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// A connection to the daemon listening at `path`, or -1.
inline int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Only this user's daemon is spoken to: the socket file and the process listening on it
  // must both be this user's.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendMessage(int fd, const Json& message) {
  std::string body = message.dump();
  if (body.size() > kMaxMessageLength) return false;
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  frame += body;
  return WriteAll(fd, frame.data(), frame.size());
}

// Reads one message; nothing on a closed connection, an oversized frame or text that is not a
// JSON object.
inline std::optional<Json> ReceiveMessage(int fd) {
  unsigned char header[4];
  if (!ReadAll(fd, header, sizeof header)) return std::nullopt;
  std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) |
                         (static_cast<std::uint32_t>(header[3]) << 24);
  if (length > kMaxMessageLength) return std::nullopt;
  std::string body(length, '\0');
  if (!ReadAll(fd, body.data(), length)) return std::nullopt;
  Json message = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  return message;
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Strict reading: an odd length or a character that is not a digit gives nothing, so that a
// damaged message or file is noticed rather than read as zeros.
inline std::optional<std::vector<std::uint8_t>> Unhex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

// The hexadecimal field `name` of a message, or nothing when absent or malformed.
inline std::optional<std::vector<std::uint8_t>> HexField(const Json& message, const char* name) {
  auto it = message.find(name);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return Unhex(it->get_ref<const std::string&>());
}

}  // namespace quorbel::emu::wire
