// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "platform/linux/fat_boot_sector.h"
#include "platform/linux/hid_descriptor.h"
#include "platform/linux/sg_io.h"

namespace quorbel {
namespace {

constexpr char kFirstDriveLetter = 'C';
constexpr char kLastDriveLetter = 'Z';

enum class DeviceKind { kHidraw, kScsiGeneric };

struct OpenedDevice {
  int fd;
  DeviceKind kind;
};

OpenedDevice* Opened(DeviceHandle device) {
  return reinterpret_cast<OpenedDevice*>(device);
}

// The descriptor of an opened device of `kind`, else -1: a HID request on a disk, or SCSI on a
// HID device, fails here rather than sending the device an ioctl it was never meant to get.
int FdOf(DeviceHandle device, DeviceKind kind) {
  if (device == kNoDevice) return -1;
  const OpenedDevice* opened = Opened(device);
  return opened->kind == kind ? opened->fd : -1;
}

// The snapshot of hidraw interfaces taken when the walk starts, in the order of N.
struct HidrawSnapshot {
  std::vector<std::string> names;
};

std::optional<unsigned> HidrawNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The first line of a small sysfs attribute.
std::optional<std::string> ReadAttribute(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 64> text{};
  ssize_t n;
  do {
    n = ::read(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string value(text.data(), static_cast<std::size_t>(n));
  value.erase(std::find(value.begin(), value.end(), '\n'), value.end());
  return value;
}

bool ReadFully(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The geometry of the FAT volume starting at byte 0 of `node`.
bool ReadVolumeGeometry(const std::string& node, DiskGeometry* geometry) {
  int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::array<std::uint8_t, 512> sector{};
  std::optional<FatVolume> volume;
  if (ReadFully(fd, 0, sector.data(), sector.size())) volume = ParseFatBootSector(sector);
  if (volume) {
    std::uint32_t free = 0;
    if (volume->type != FatType::kFat32) {
      // At most 128 KiB (65525 two-byte entries): cheap enough to count on every query.
      const std::uint64_t tableBytes =
          static_cast<std::uint64_t>(volume->sectorsPerFat) * volume->bytesPerSector;
      const std::uint64_t usedBytes = (static_cast<std::uint64_t>(volume->totalClusters) + 2) * 2;
      std::vector<std::uint8_t> fat(static_cast<std::size_t>(std::min(tableBytes, usedBytes)));
      const std::uint64_t at =
          static_cast<std::uint64_t>(volume->reservedSectors) * volume->bytesPerSector;
      if (ReadFully(fd, at, fat.data(), fat.size())) free = CountFreeClusters(*volume, fat);
    }
    geometry->sectorsPerCluster = volume->sectorsPerCluster;
    geometry->bytesPerSector = volume->bytesPerSector;
    geometry->totalClusters = volume->totalClusters;
    geometry->freeClusters = free;
  }
  ::close(fd);
  return volume.has_value();
}

}  // namespace

std::optional<std::string> DiskNameForDrive(std::string_view designator) {
  if (designator.size() == 3 && designator[2] == '\\') designator.remove_suffix(1);
  if (designator.size() != 2 || designator[1] != ':') return std::nullopt;
  char letter = designator[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < kFirstDriveLetter || letter > kLastDriveLetter) return std::nullopt;
  return std::string("sd") + static_cast<char>('a' + (letter - kFirstDriveLetter));
}

std::optional<char> DriveLetterForDisk(std::string_view diskName) {
  constexpr char kLastDisk = 'a' + (kLastDriveLetter - kFirstDriveLetter);
  if (diskName.size() != 3 || diskName.substr(0, 2) != "sd") return std::nullopt;
  if (diskName[2] < 'a' || diskName[2] > kLastDisk) return std::nullopt;
  return static_cast<char>(kFirstDriveLetter + (diskName[2] - 'a'));
}

LinuxPlatform::LinuxPlatform(std::string sysRoot, std::string devRoot, std::string lockDir)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), lockDir_(std::move(lockDir)) {}

std::string LinuxPlatform::DiskSysPath(const std::string& diskName) const {
  return sysRoot_ + "/class/block/" + diskName;
}

// --- devices ---

DeviceHandle LinuxPlatform::OpenDevice(const char* path) {
  if (path == nullptr) return kNoDevice;
  std::string_view text(path);
  std::string node;
  DeviceKind kind = DeviceKind::kHidraw;
  // A U-disk path "\\.\E:" names a drive; the drive's SCSI commands go through its sg node.
  // Any other path in the Windows device namespace names nothing here and is not taken for a
  // file name relative to the working folder.
  if (text.substr(0, 4) == "\\\\.\\" || text.substr(0, 4) == "\\\\?\\") {
    if (text.size() != 6 || text[2] != '.') return kNoDevice;
    node = DriveGenericNode(text.substr(4));
    if (node.empty()) return kNoDevice;
    kind = DeviceKind::kScsiGeneric;
  } else {
    node = path;
  }
  // Made before the open, so that an allocation failing cannot leave the descriptor open.
  auto opened = std::make_unique<OpenedDevice>(OpenedDevice{-1, kind});
  // No O_CREAT (existing devices only); O_NOCTTY so a path naming a terminal cannot make it
  // the caller's controlling terminal.
  opened->fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (opened->fd < 0) return kNoDevice;
  return reinterpret_cast<DeviceHandle>(opened.release());
}

void LinuxPlatform::CloseDevice(DeviceHandle device) {
  if (device == kNoDevice) return;
  OpenedDevice* opened = Opened(device);
  ::close(opened->fd);
  delete opened;
}

bool LinuxPlatform::HidAttributes(DeviceHandle device, std::uint16_t* vendor,
                                  std::uint16_t* product) {
  const int fd = FdOf(device, DeviceKind::kHidraw);
  if (fd < 0) return false;
  hidraw_devinfo info{};
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0) return false;
  *vendor = static_cast<std::uint16_t>(info.vendor);
  *product = static_cast<std::uint16_t>(info.product);
  return true;
}

bool LinuxPlatform::HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) {
  const int fd = FdOf(device, DeviceKind::kHidraw);
  if (fd < 0) return false;
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return false;
  if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return false;
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  descriptor->size = static_cast<__u32>(size);
  if (::ioctl(fd, HIDIOCGRDESC, descriptor.get()) < 0) return false;
  const auto parsed = FeatureReportByteLength(std::span<const std::uint8_t>(
      descriptor->value, std::min<std::size_t>(descriptor->size, static_cast<std::size_t>(size))));
  if (!parsed) return false;
  *length = *parsed;
  return true;
}

// The feature ioctls carry the buffer length in the request number, 14 bits of it.
constexpr std::size_t kMaxIoctlLength = _IOC_SIZEMASK;

bool LinuxPlatform::HidSetFeature(DeviceHandle device, const std::uint8_t* report,
                                  std::size_t length) {
  const int fd = FdOf(device, DeviceKind::kHidraw);
  if (fd < 0 || report == nullptr || length == 0 || length > kMaxIoctlLength) return false;
  return ::ioctl(fd, HIDIOCSFEATURE(length), report) >= 0;
}

bool LinuxPlatform::HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) {
  const int fd = FdOf(device, DeviceKind::kHidraw);
  if (fd < 0 || report == nullptr || length == 0 || length > kMaxIoctlLength) return false;
  return ::ioctl(fd, HIDIOCGFEATURE(length), report) >= 0;
}

bool LinuxPlatform::ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) {
  const int fd = FdOf(device, DeviceKind::kScsiGeneric);
  if (fd < 0 || record == nullptr) return false;
  sg_io_hdr_t header;
  if (!SgIoFromRecord(record, &header)) return false;
  int rc;
  do {
    rc = ::ioctl(fd, SG_IO, &header);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return false;
  return RecordFromSgIo(header, record);
}

void* LinuxPlatform::AllocateTransferBuffer(std::size_t length) {
  return std::calloc(length ? length : 1, 1);
}

void LinuxPlatform::FreeTransferBuffer(void* buffer) {
  std::free(buffer);
}

// --- HID walk ---

InterfaceSet LinuxPlatform::OpenHidInterfaceSet() {
  auto snapshot = std::make_unique<HidrawSnapshot>();
  const std::string dir = sysRoot_ + "/class/hidraw";
  if (DIR* listing = ::opendir(dir.c_str())) {
    std::vector<std::pair<unsigned, std::string>> found;
    while (const dirent* entry = ::readdir(listing)) {
      if (auto n = HidrawNumber(entry->d_name)) found.emplace_back(*n, entry->d_name);
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end());
    for (auto& [n, name] : found) snapshot->names.push_back(std::move(name));
  } else if (errno != ENOENT) {
    // A missing class folder only means no hidraw device is present: an empty set.
    return kNoInterfaceSet;
  }
  return reinterpret_cast<InterfaceSet>(snapshot.release());
}

bool LinuxPlatform::HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) {
  if (set == kNoInterfaceSet || path == nullptr) return false;
  const auto* snapshot = reinterpret_cast<const HidrawSnapshot*>(set);
  if (member >= snapshot->names.size()) return false;
  *path = devRoot_ + "/" + snapshot->names[member];
  return true;
}

void LinuxPlatform::CloseHidInterfaceSet(InterfaceSet set) {
  delete reinterpret_cast<HidrawSnapshot*>(set);
}

// --- drives ---

std::uint32_t LinuxPlatform::LogicalDriveStrings(char* buffer, std::uint32_t size) {
  std::string roots;
  for (char letter = kFirstDriveLetter; letter <= kLastDriveLetter; ++letter) {
    const char designator[] = {letter, ':', '\0'};
    if (Exists(DiskSysPath(*DiskNameForDrive(designator)))) {
      roots += letter;
      roots += ":\\";
      roots += '\0';
    }
  }
  // As GetLogicalDriveStringsA: a buffer too small is left alone and the size it would need,
  // the final NUL included, is returned.
  const auto length = static_cast<std::uint32_t>(roots.size());
  if (buffer == nullptr || size < length + 1) {
    if (length == 0 && buffer != nullptr && size > 0) buffer[0] = '\0';
    return length == 0 ? 0 : length + 1;
  }
  std::memcpy(buffer, roots.data(), length);
  buffer[length] = '\0';
  return length;
}

unsigned LinuxPlatform::GetDriveType(const char* designator) {
  const auto disk = designator ? DiskNameForDrive(designator) : std::nullopt;
  if (!disk || !Exists(DiskSysPath(*disk))) return kDriveNoRootDir;
  const auto removable = ReadAttribute(DiskSysPath(*disk) + "/removable");
  if (removable == "1") return kDriveRemovable;
  if (removable == "0") return kDriveFixed;
  return kDriveUnknown;
}

unsigned LinuxPlatform::SetErrorMode(unsigned mode) {
  return errorMode_.exchange(mode);
}

// The volume of a disk is looked for at its start (a disk without a partition table, as key
// disks are) and then at the start of its first partition.
bool LinuxPlatform::GetDiskGeometry(const char* designator, DiskGeometry* geometry) {
  const auto disk = designator ? DiskNameForDrive(designator) : std::nullopt;
  if (!disk || geometry == nullptr || !Exists(DiskSysPath(*disk))) return false;
  return ReadVolumeGeometry(devRoot_ + "/" + *disk, geometry) ||
         ReadVolumeGeometry(devRoot_ + "/" + *disk + "1", geometry);
}

std::string LinuxPlatform::DriveGenericNode(std::string_view designator) const {
  const auto disk = DiskNameForDrive(designator);
  if (!disk) return {};
  const std::string dir = DiskSysPath(*disk) + "/device/scsi_generic";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return {};
  std::string node;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() > 2 && name.substr(0, 2) == "sg" &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      node = devRoot_ + "/" + std::string(name);
      break;
    }
  }
  ::closedir(listing);
  return node;
}

// --- named lock ---

namespace {

// A plain lock file: a regular file with one name and mode 0666, so that every user of the
// machine may open it, owned by root or by the caller. In the sticky /dev/shm only a file's
// owner (and root) may rename or remove it, and a caller that then made or opened a new file
// would run beside the one holding the old: so a file another user owns is refused, and only
// root's (made at boot by the packages' tmpfiles.d entry, or by a caller running as root) is
// shared by every user. Anything else at the name (a link, a device, another mode) would let
// calls run unexcluded or be steered elsewhere, and is refused too.
constexpr mode_t kLockFileMode = 0666;

bool IsPlainLockFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         (st.st_mode & 07777) == kLockFileMode && (st.st_uid == 0 || st.st_uid == ::geteuid());
}

// Opens what stands at `path` without creating it (an O_CREAT open of another user's file
// in a sticky folder is refused under fs.protected_regular) and without following a link.
// O_NONBLOCK keeps a FIFO planted at the name from blocking the open; flock ignores it.
int OpenExistingLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the unnamed file `fd` the name `path` unless the name is taken. Through /proc where
// it is mounted; AT_EMPTY_PATH otherwise, which only a caller with CAP_DAC_READ_SEARCH may use.
bool LinkUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  return errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Puts a new lock file at `path` with its final mode already set, never replacing what is
// there, and so that it appears under its name in one step with one name: made unnamed
// (O_TMPFILE) and linked in, or, where that cannot be done, made under a name of its own and
// moved into place only if the name is free. False when it could not be made; the caller
// opens whatever then stands at the name.
bool CreateLockFile(const std::string& path) {
  int fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The umask must not keep others out.
    const bool linked = ::fchmod(fd, kLockFileMode) == 0 && LinkUnnamed(fd, path);
    const int linkErrno = errno;
    ::close(fd);
    if (linked || linkErrno == EEXIST) return linked;
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%d.%lx", static_cast<int>(::getpid()),
                static_cast<unsigned long>(std::random_device{}()));
  const std::string temp = path + suffix;
  fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool made = ::fchmod(fd, kLockFileMode) == 0;
  ::close(fd);
  if (made && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // A file system with neither: link() does not replace either, but the file has two names
  // for a moment, and a caller opening it then is refused.
  const bool linked = made && errno == EINVAL && ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  return linked;
}

// The lock descriptors open in this process. A child of fork() shares the parent's open file
// descriptions, and with them any flock the parent holds: it would keep the lock held after
// the parent died, for as long as it lives. The child closes its copies at once (the thread
// that held them is not in the child).
std::mutex& OpenLocksMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<int>& OpenLocks() {
  static auto* fds = new std::set<int>;
  return *fds;
}

void InstallForkHandlers() {
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    ::pthread_atfork([] { OpenLocksMutex().lock(); }, [] { OpenLocksMutex().unlock(); },
                     [] {
                       for (int fd : OpenLocks()) ::close(fd);
                       OpenLocks().clear();
                       OpenLocksMutex().unlock();
                     });
  });
}

}  // namespace

// The named lock is flock on a file every user may open and no other user may swap: the
// kernel drops it when its holder dies, so a crashed application cannot lock the others out.
LockHandle LinuxPlatform::CreateNamedLock(const char* name) {
  if (!name || !name[0] || std::strchr(name, '/')) return kNoLock;
  InstallForkHandlers();
  // Held from the open on, so that no fork comes between the open and the registration.
  std::lock_guard guard(OpenLocksMutex());
  const std::string path = lockDir_ + "/" + name;
  int fd = OpenExistingLockFile(path);
  if (fd < 0 && errno == ENOENT) {
    // Another process may make it at the same moment; either way one file ends up there.
    CreateLockFile(path);
    fd = OpenExistingLockFile(path);
  }
  if (fd < 0) return kNoLock;
  if (!IsPlainLockFile(fd)) {
    ::close(fd);
    return kNoLock;
  }
  OpenLocks().insert(fd);
  return static_cast<LockHandle>(fd) + 1;
}

bool LinuxPlatform::WaitNamedLock(LockHandle lock) {
  const int fd = static_cast<int>(lock - 1);
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void LinuxPlatform::ReleaseNamedLock(LockHandle lock) {
  ::flock(static_cast<int>(lock - 1), LOCK_UN);
}

void LinuxPlatform::CloseNamedLock(LockHandle lock) {
  std::lock_guard guard(OpenLocksMutex());
  OpenLocks().erase(static_cast<int>(lock - 1));
  ::close(static_cast<int>(lock - 1));
}

std::int64_t LinuxPlatform::CalendarTimeSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel
