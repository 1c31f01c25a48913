// SPDX-License-Identifier: BSD-2-Clause
// What the stand-in hid.dll and setupapi.dll say to the emulator host over its named pipes.
//
// The host serves one control pipe, "\\.\pipe\<name>-control", and one pipe per emulated HID
// device, whose pipe path is the device's interface path: the library opens it with CreateFileA
// as it would open a real HID interface, and the stand-in hid.dll speaks over the handle it got.
// <name> comes from the environment variable kPipeNameVariable, so that test programs running
// side by side each have their own host.
//
// Every message is one request and one answer:
//   request: op (1 byte), length (4 bytes, little-endian), that many bytes
//   answer:  ok (1 byte), length (4 bytes, little-endian), that many bytes
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorbel::stand_in {

inline constexpr char kPipeNameVariable[] = "QUORBEL_STAND_IN_PIPE";

enum Op : std::uint8_t {
  // control pipe
  kList = 1,  // answer: the present HID interfaces' paths, each followed by a NUL
  kQuit = 2,  // the host ends once it has answered
  // device pipes
  kAttributes = 10,  // answer: vendor, product (2 bytes each, little-endian)
  kCaps = 11,        // answer: FeatureReportByteLength (2 bytes), and 1 when HidP_GetCaps fails
  kSetFeature = 12,  // request: the report; answer: nothing
  kGetFeature = 13,  // request: report ID, length (4 bytes); answer: the report
};

// The machine the host presents, in the order of the walk: key 0, a HID device that is no key
// (vendor and product swapped), key 1 under the third accepted identity.
inline constexpr int kHostDevices = 3;
inline constexpr std::uint8_t kKey0Version = 0x23;
inline constexpr std::uint8_t kKey1Version = 0x42;
inline constexpr std::uint8_t kKey0Identity[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
inline constexpr std::uint8_t kKey1Identity[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

inline std::string ControlPipe(const std::string& name) {
  return "\\\\.\\pipe\\" + name + "-control";
}
inline std::string DevicePipe(const std::string& name, int device) {
  return "\\\\.\\pipe\\" + name + "-hid" + std::to_string(device);
}
// A device outside the walk, reached by its path only, in front of key 0: HidP_GetCaps fails
// on it, with capabilities that would serve had it succeeded.
inline std::string FailingCapsPipe(const std::string& name) {
  return "\\\\.\\pipe\\" + name + "-failing-caps";
}

// One synchronous transfer of up to `length` bytes; `event` given, the handle was opened for
// overlapped I/O (the host's ends) and the transfer waits on it.
inline bool Transfer(HANDLE pipe, bool write, std::uint8_t* bytes, DWORD length, HANDLE event,
                     DWORD* done) {
  *done = 0;
  if (!event) {
    return write ? WriteFile(pipe, bytes, length, done, nullptr) != 0
                 : ReadFile(pipe, bytes, length, done, nullptr) != 0;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  const BOOL started = write ? WriteFile(pipe, bytes, length, nullptr, &overlapped)
                             : ReadFile(pipe, bytes, length, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(pipe, &overlapped, done, TRUE) != 0;
}

inline bool WriteAll(HANDLE pipe, const void* data, DWORD length, HANDLE event = nullptr) {
  auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(data));
  while (length > 0) {
    DWORD written = 0;
    if (!Transfer(pipe, true, bytes, length, event, &written) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

inline bool ReadAll(HANDLE pipe, void* data, DWORD length, HANDLE event = nullptr) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (length > 0) {
    DWORD read = 0;
    if (!Transfer(pipe, false, bytes, length, event, &read) || read == 0) return false;
    bytes += read;
    length -= read;
  }
  return true;
}

// One framed message: a leading byte (op or ok) and a body.
inline bool SendMessage(HANDLE pipe, std::uint8_t lead, const std::vector<std::uint8_t>& body,
                        HANDLE event = nullptr) {
  std::vector<std::uint8_t> frame(5 + body.size());
  frame[0] = lead;
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 5);
  return WriteAll(pipe, frame.data(), static_cast<DWORD>(frame.size()), event);
}

// Bodies beyond this are refused: no message of the protocol comes near it.
inline constexpr std::uint32_t kMaxBody = 1 << 16;

inline bool ReceiveMessage(HANDLE pipe, std::uint8_t* lead, std::vector<std::uint8_t>* body,
                           HANDLE event = nullptr) {
  std::uint8_t head[5];
  if (!ReadAll(pipe, head, sizeof head, event)) return false;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(head[1 + i]) << (8 * i);
  if (n > kMaxBody) return false;
  *lead = head[0];
  body->assign(n, 0);
  return n == 0 || ReadAll(pipe, body->data(), n, event);
}

// Waits until the other end has sent something (or has gone) on a synchronous handle, for at
// most `milliseconds`: a stand-in then gives up with a failure the suite sees instead of
// blocking its caller, which may hold the key semaphore, for good.
inline bool AnswerArrives(HANDLE pipe, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return true;  // read fails
    if (available > 0) return true;
    if (GetTickCount64() > deadline) return false;
    Sleep(1);
  }
}

// The longest a host takes to answer, under any load the suites put on a machine.
inline constexpr DWORD kAnswerMilliseconds = 10000;

// One request and its answer; false when the pipe fails, the host does not answer in time or
// answers "not ok".
inline bool Call(HANDLE pipe, Op op, const std::vector<std::uint8_t>& request,
                 std::vector<std::uint8_t>* answer) {
  std::uint8_t ok = 0;
  return SendMessage(pipe, op, request) && AnswerArrives(pipe, kAnswerMilliseconds) &&
         ReceiveMessage(pipe, &ok, answer) && ok == 1;
}

}  // namespace quorbel::stand_in
