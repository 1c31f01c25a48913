// SPDX-License-Identifier: BSD-2-Clause
#include "base/diagnostic_log.h"

#ifdef _WIN32
#include <windows.h>
// The platform's operation, not the macro for GetDriveTypeA.
#undef GetDriveType
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/forwarding_platform.h"

namespace quorbel {

namespace {

thread_local const char* t_export = nullptr;

// Where records go: nowhere, standard error, or a file of the user's own.
struct Sink {
  bool on = false;
#ifdef _WIN32
  HANDLE file = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
};

#ifdef _WIN32
Sink OpenSink() {
  Sink sink;
  const char* value = std::getenv("QUORBEL_DEBUG");
  if (!value || !value[0] || std::strcmp(value, "0") == 0) return sink;
  if (std::strcmp(value, "1") == 0) {
    sink.file = ::GetStdHandle(STD_ERROR_HANDLE);
  } else {
    // Appending only; a reparse point (a link) is opened as itself, not followed.
    sink.file =
        ::CreateFileA(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  sink.on = sink.file != INVALID_HANDLE_VALUE && sink.file != nullptr;
  return sink;
}

int LastSystemError() {
  return static_cast<int>(::GetLastError());
}

void Write(const Sink& sink, const std::string& line) {
  DWORD written = 0;
  ::WriteFile(sink.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
#else
Sink OpenSink() {
  Sink sink;
  // Not from the environment of a set-user-ID program's caller.
  const char* value = ::secure_getenv("QUORBEL_DEBUG");
  if (!value || !value[0] || std::strcmp(value, "0") == 0) return sink;
  if (std::strcmp(value, "1") == 0) {
    sink.fd = STDERR_FILENO;
    sink.on = true;
    return sink;
  }
  // A file of this user's own, appended to: never through a link, never a FIFO or device,
  // readable by no one else when it is made.
  const int fd =
      ::open(value, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return sink;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return sink;
  }
  sink.fd = fd;
  sink.on = true;
  return sink;
}

int LastSystemError() {
  return errno;
}

void Write(const Sink& sink, const std::string& line) {
  // One write per record, so that records of several threads or processes do not interleave.
  const ssize_t ignored = ::write(sink.fd, line.data(), line.size());
  (void)ignored;
}
#endif

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& TheSink() {
  static Sink sink = OpenSink();
  return sink;
}

// A name from the caller (a device path, a lock's name), printable and bounded.
std::string Printable(const char* text) {
  std::string out;
  for (const char* p = text; p && *p && out.size() < 200; ++p) {
    out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  }
  return out;
}

void Record(const char* call, const std::string& what, int error) {
  std::string line = "quorbel: ";
  line += t_export ? t_export : "(no export)";
  line += ": ";
  line += call;
  if (!what.empty()) line += "(" + what + ")";
  line += " failed: ";
#ifdef _WIN32
  line += "error " + std::to_string(error);
#else
  line += "errno " + std::to_string(error) + " (" + std::strerror(error) + ")";
#endif
  line += "\n";
  std::lock_guard lock(SinkMutex());
  Write(TheSink(), line);
}

// Every operation as the platform below does it; the failures recorded, the system's error
// taken before anything else can change it.
class Logging final : public ForwardingPlatform {
 public:
  DeviceHandle OpenDevice(const char* path) override {
    const DeviceHandle device = inner().OpenDevice(path);
    if (device == kNoDevice) Record("OpenDevice", Printable(path), LastSystemError());
    return device;
  }
  bool HidAttributes(DeviceHandle device, std::uint16_t* vendor, std::uint16_t* product) override {
    return Check("HidAttributes", inner().HidAttributes(device, vendor, product));
  }
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override {
    return Check("HidFeatureReportLength", inner().HidFeatureReportLength(device, length));
  }
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override {
    return Check("HidSetFeature", inner().HidSetFeature(device, report, length));
  }
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override {
    return Check("HidGetFeature", inner().HidGetFeature(device, report, length));
  }
  bool BindHid() override { return Check("BindHid", inner().BindHid()); }
  InterfaceSet OpenHidInterfaceSet() override {
    const InterfaceSet set = inner().OpenHidInterfaceSet();
    if (set == kNoInterfaceSet) Record("OpenHidInterfaceSet", "", LastSystemError());
    return set;
  }
  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override {
    return Check("ScsiPassThrough", inner().ScsiPassThrough(device, record));
  }
  void* AllocateTransferBuffer(std::size_t length) override {
    void* buffer = inner().AllocateTransferBuffer(length);
    if (!buffer) Record("AllocateTransferBuffer", "", LastSystemError());
    return buffer;
  }
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override {
    const bool ok = inner().GetDiskGeometry(designator, geometry);
    if (!ok) Record("GetDiskGeometry", Printable(designator), LastSystemError());
    return ok;
  }
  LockHandle CreateNamedLock(const char* name) override {
    const LockHandle lock = inner().CreateNamedLock(name);
    if (lock == kNoLock) Record("CreateNamedLock", Printable(name), LastSystemError());
    return lock;
  }
  bool WaitNamedLock(LockHandle lock) override {
    return Check("WaitNamedLock", inner().WaitNamedLock(lock));
  }

 protected:
  Platform& inner() override { return UnloggedPlatform(); }

 private:
  static bool Check(const char* call, bool ok) {
    if (!ok) Record(call, "", LastSystemError());
    return ok;
  }
};

}  // namespace

ExportScope::ExportScope(const char* name) noexcept : previous_(t_export) {
  t_export = name;
}

ExportScope::~ExportScope() {
  t_export = previous_;
}

bool DiagnosticLogOn() {
  return TheSink().on;
}

Platform& LoggingPlatform() {
  static Logging logging;
  return logging;
}

void ReloadDiagnosticLogForTesting() {
  std::lock_guard lock(SinkMutex());
  Sink& sink = TheSink();
#ifndef _WIN32
  if (sink.fd > STDERR_FILENO) ::close(sink.fd);
#endif
  sink = OpenSink();
}

}  // namespace quorbel
