// SPDX-License-Identifier: BSD-2-Clause
// The emulator host of the Windows end-to-end suite: the emulator's machine with the devices
// of stand_in_wire.h, served over named pipes to the stand-in hid.dll and setupapi.dll.
//
//   emulator_host.exe NAME [PARENT_PID]   serves \\.\pipe\NAME-control, \\.\pipe\NAME-hid0 ...
//                                         until told to quit or until PARENT_PID ends
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emulator/machine.h"
#include "tests/windows/stand_in_wire.h"

namespace emu = quorbel::emu;
namespace si = quorbel::stand_in;

namespace {

// Instances of each pipe waiting for a client at any moment: the library opens a device
// afresh for every exchange and does not retry a busy pipe.
constexpr int kListeners = 4;

emu::Machine g_machine;
std::vector<std::string> g_devicePaths;
std::string g_failingCapsPath;
HANDLE g_quit = nullptr;

std::vector<std::uint8_t> Le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

// Every pipe end of the host is opened for overlapped I/O, each transfer waiting on `event`.
void ServeDevice(HANDLE pipe, HANDLE event, const std::string& path) {
  const emu::MachineId device = g_machine.OpenDevice(path);
  std::uint8_t op = 0;
  std::vector<std::uint8_t> body;
  while (si::ReceiveMessage(pipe, &op, &body, event)) {
    bool ok = false;
    std::vector<std::uint8_t> answer;
    switch (op) {
      case si::kAttributes: {
        std::uint16_t vendor = 0, product = 0;
        ok = device != emu::kNoId && g_machine.HidAttributes(device, &vendor, &product);
        answer = Le16(vendor);
        const auto p = Le16(product);
        answer.insert(answer.end(), p.begin(), p.end());
        break;
      }
      case si::kCaps: {
        std::uint16_t length = 0;
        ok = device != emu::kNoId && g_machine.HidFeatureReportLength(device, &length);
        answer = Le16(length);
        if (path == g_failingCapsPath) answer.push_back(1);
        break;
      }
      case si::kSetFeature:
        ok = device != emu::kNoId &&
             g_machine.HidSetFeature(device, emu::Bytes(body.begin(), body.end()));
        break;
      case si::kGetFeature: {
        if (body.size() != 5 || device == emu::kNoId) break;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(body[1 + i]) << (8 * i);
        emu::Bytes report;
        ok = length <= si::kMaxBody && g_machine.HidGetFeature(device, body[0], length, &report);
        answer.assign(report.begin(), report.end());
        break;
      }
      default:
        break;
    }
    if (!si::SendMessage(pipe, ok ? 1 : 0, answer, event)) break;
  }
  if (device != emu::kNoId) g_machine.CloseDevice(device);
}

void ServeControl(HANDLE pipe, HANDLE event) {
  std::uint8_t op = 0;
  std::vector<std::uint8_t> body;
  while (si::ReceiveMessage(pipe, &op, &body, event)) {
    std::vector<std::uint8_t> answer;
    bool ok = true;
    if (op == si::kList) {
      for (const std::string& path : g_devicePaths) {
        answer.insert(answer.end(), path.begin(), path.end());
        answer.push_back(0);
      }
    } else if (op != si::kQuit) {
      ok = false;
    }
    si::SendMessage(pipe, ok ? 1 : 0, answer, event);
    if (op == si::kQuit) SetEvent(g_quit);
  }
}

// Accepts clients of one pipe until the host ends, each served on a thread of its own.
//
// Accepting is overlapped, as every transfer of the host is: a synchronous ConnectNamedPipe under
// wine, with several instances of the pipe listening, could miss its client under load, which
// then waited forever for an answer to its first request while holding the key semaphore.
// An instance whose accept failed is closed and made anew: at once when its client has gone
// (ERROR_NO_DATA), after a pause and a report otherwise, never in a tight loop.
void Listen(std::string pipeName, bool control) {
  const HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "emulator_host: CreateNamedPipeA %s: error %lu\n", pipeName.c_str(),
                   GetLastError());
      if (WaitForSingleObject(g_quit, 100) == WAIT_OBJECT_0) return;
      continue;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected;
    ResetEvent(connected);
    DWORD error = ConnectNamedPipe(pipe, &overlapped) ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_PENDING) {
      const HANDLE waits[] = {connected, g_quit};
      DWORD woken = WAIT_TIMEOUT;
      // A client that is there although the accept has not completed is served all the same
      // (the end answers a peek only once connected): a lost completion costs a second.
      DWORD available = 0;
      while ((woken = WaitForMultipleObjects(2, waits, FALSE, 1000)) == WAIT_TIMEOUT &&
             !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      }
      if (woken == WAIT_OBJECT_0 + 1) {
        CancelIo(pipe);
        CloseHandle(pipe);
        return;
      }
      DWORD ignored = 0;
      if (woken == WAIT_TIMEOUT) {
        std::fprintf(stderr, "emulator_host: %s: a client without a completed accept\n",
                     pipeName.c_str());
        CancelIo(pipe);
        WaitForSingleObject(connected, 5000);
        error = ERROR_PIPE_CONNECTED;
      } else if (!GetOverlappedResult(pipe, &overlapped, &ignored, FALSE)) {
        error = GetLastError();
      } else {
        error = ERROR_SUCCESS;
      }
    }
    if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      if (error != ERROR_NO_DATA) {
        std::fprintf(stderr, "emulator_host: ConnectNamedPipe %s: error %lu\n", pipeName.c_str(),
                     error);
        if (WaitForSingleObject(g_quit, 10) == WAIT_OBJECT_0) return;
      }
      continue;
    }
    std::thread([pipe, pipeName, control] {
      const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (event) {
        if (control) {
          ServeControl(pipe, event);
        } else {
          ServeDevice(pipe, event, pipeName);
        }
        CloseHandle(event);
      }
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }).detach();
  }
}

emu::KeyState KeyWith(std::uint8_t version, const std::uint8_t (&identity)[8]) {
  emu::KeyState state = emu::KeyState::Factory();
  state.version = version;
  std::copy(std::begin(identity), std::end(identity), state.identity.begin());
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: emulator_host NAME [PARENT_PID]\n");
    return 2;
  }
  // A host whose test program has gone (ended by its watchdog, say) ends too.
  HANDLE parent = nullptr;
  if (argc == 3) {
    parent =
        OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    if (!parent) return 2;
  }
  const std::string name = argv[1];
  g_quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  const int key0 = g_machine.AddKey(KeyWith(si::kKey0Version, si::kKey0Identity));
  const int key1 = g_machine.AddKey(KeyWith(si::kKey1Version, si::kKey1Identity));
  emu::HidDeviceSpec first;
  first.key = key0;
  emu::HidDeviceSpec notAKey;
  notAKey.vendor = 0x4040;
  notAKey.product = 0x3689;
  emu::HidDeviceSpec second;
  second.vendor = 0x2020;
  second.product = 0x4040;
  second.key = key1;
  const emu::HidDeviceSpec specs[si::kHostDevices] = {first, notAKey, second};
  for (int i = 0; i < si::kHostDevices; ++i) {
    emu::HidDeviceSpec spec = specs[i];
    spec.path = si::DevicePipe(name, i);
    g_machine.AddHidDevice(spec);
    g_devicePaths.push_back(spec.path);
  }

  emu::HidDeviceSpec failingCaps;
  failingCaps.key = key0;
  failingCaps.path = g_failingCapsPath = si::FailingCapsPipe(name);
  g_machine.AddHidDevice(failingCaps);

  // Clients wait for every pipe to be there (WaitNamedPipeA) before they start.
  std::vector<std::string> served = g_devicePaths;
  served.push_back(g_failingCapsPath);
  for (const std::string& path : served) {
    for (int i = 0; i < kListeners; ++i) std::thread(Listen, path, false).detach();
  }
  for (int i = 0; i < kListeners; ++i) std::thread(Listen, si::ControlPipe(name), true).detach();

  const HANDLE ends[] = {g_quit, parent};
  WaitForMultipleObjects(parent ? 2 : 1, ends, FALSE, INFINITE);
  return 0;
}
