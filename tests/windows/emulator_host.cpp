// The emulator host of the Windows end-to-end suite: the emulator's machine with the devices
// of stand_in_wire.h, served over named pipes to the stand-in hid.dll and setupapi.dll.
//
//   emulator_host.exe NAME     serves \\.\pipe\NAME-control and \\.\pipe\NAME-hid0 ...
#include <windows.h>

#include <algorithm>
#include <cstdio>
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
HANDLE g_quit = nullptr;

std::vector<std::uint8_t> Le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

void ServeDevice(HANDLE pipe, const std::string& path) {
  const emu::MachineId device = g_machine.OpenDevice(path);
  std::uint8_t op = 0;
  std::vector<std::uint8_t> body;
  while (si::ReceiveMessage(pipe, &op, &body)) {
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
    if (!si::SendMessage(pipe, ok ? 1 : 0, answer)) break;
  }
  if (device != emu::kNoId) g_machine.CloseDevice(device);
}

void ServeControl(HANDLE pipe) {
  std::uint8_t op = 0;
  std::vector<std::uint8_t> body;
  while (si::ReceiveMessage(pipe, &op, &body)) {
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
    si::SendMessage(pipe, ok ? 1 : 0, answer);
    if (op == si::kQuit) SetEvent(g_quit);
  }
}

// Accepts clients of one pipe forever, each served on a thread of its own.
void Listen(std::string pipeName, bool control) {
  for (;;) {
    HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      Sleep(10);
      continue;
    }
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    std::thread([pipe, pipeName, control] {
      if (control) {
        ServeControl(pipe);
      } else {
        ServeDevice(pipe, pipeName);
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: emulator_host NAME\n");
    return 2;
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

  // Clients wait for every pipe to be there (WaitNamedPipeA) before they start.
  for (const std::string& path : g_devicePaths) {
    for (int i = 0; i < kListeners; ++i) std::thread(Listen, path, false).detach();
  }
  for (int i = 0; i < kListeners; ++i) std::thread(Listen, si::ControlPipe(name), true).detach();

  WaitForSingleObject(g_quit, INFINITE);
  return 0;
}
