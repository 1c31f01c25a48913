// Placeholder bodies: the device walks come with the HID and drive work; the lock is real.
#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quorbel {

LinuxPlatform::LinuxPlatform(std::string sysRoot, std::string devRoot, std::string lockDir)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), lockDir_(std::move(lockDir)) {}

DeviceHandle LinuxPlatform::OpenDevice(const char*) { return kNoDevice; }
void LinuxPlatform::CloseDevice(DeviceHandle) {}
bool LinuxPlatform::HidAttributes(DeviceHandle, std::uint16_t*, std::uint16_t*) { return false; }
bool LinuxPlatform::HidFeatureReportLength(DeviceHandle, std::uint16_t*) { return false; }
bool LinuxPlatform::HidSetFeature(DeviceHandle, const std::uint8_t*, std::size_t) { return false; }
bool LinuxPlatform::HidGetFeature(DeviceHandle, std::uint8_t*, std::size_t) { return false; }
bool LinuxPlatform::ScsiPassThrough(DeviceHandle, ScsiPassThroughRecord*) { return false; }
void* LinuxPlatform::AllocateTransferBuffer(std::size_t length) {
  return std::calloc(length ? length : 1, 1);
}
void LinuxPlatform::FreeTransferBuffer(void* buffer) { std::free(buffer); }

bool LinuxPlatform::BindHid() { return true; }
InterfaceSet LinuxPlatform::OpenHidInterfaceSet() { return kNoInterfaceSet; }
bool LinuxPlatform::HidInterfacePath(InterfaceSet, std::uint32_t, std::string*) { return false; }
void LinuxPlatform::CloseHidInterfaceSet(InterfaceSet) {}

bool LinuxPlatform::OpenHidClassRegistryKey() { return false; }
bool LinuxPlatform::HidClassRegistrySubkey(std::uint32_t, std::size_t, std::string*) {
  return false;
}
void LinuxPlatform::CloseHidClassRegistryKey() {}

std::uint32_t LinuxPlatform::LogicalDriveStrings(char*, std::uint32_t) { return 0; }
unsigned LinuxPlatform::GetDriveType(const char*) { return kDriveUnknown; }
unsigned LinuxPlatform::SetErrorMode(unsigned) { return 0; }
bool LinuxPlatform::GetDiskGeometry(const char*, DiskGeometry*) { return false; }

// The named lock is flock on a file every user may open: the kernel drops it when its holder
// dies, so a crashed application cannot lock the others out.
LockHandle LinuxPlatform::CreateNamedLock(const char* name) {
  std::string path = lockDir_ + "/" + name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return kNoLock;
  ::fchmod(fd, 0666);  // the umask must not keep other users out
  return static_cast<LockHandle>(fd) + 1;
}

void LinuxPlatform::WaitNamedLock(LockHandle lock) {
  int fd = static_cast<int>(lock - 1);
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void LinuxPlatform::ReleaseNamedLock(LockHandle lock) { ::flock(static_cast<int>(lock - 1), LOCK_UN); }

void LinuxPlatform::CloseNamedLock(LockHandle lock) { ::close(static_cast<int>(lock - 1)); }

std::int64_t LinuxPlatform::CalendarTimeSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace quorbel
