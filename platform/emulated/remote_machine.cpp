#include "platform/emulated/remote_machine.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "emulator/daemon/socket_path.h"
#include "emulator/daemon/wire.h"

namespace quorbel {

std::string DefaultEmulatorSocketPath() {
  return emu::DefaultSocketPath();
}

EmulatorClient::~EmulatorClient() {
  std::lock_guard lock(mutex_);
  DisconnectLocked();
}

bool EmulatorClient::ConnectLocked() {
  if (fd_ >= 0 && owner_ == ::getpid()) return true;
  // A connection inherited over fork belongs to the parent: the child drops its copy of the
  // descriptor (the parent's stays open) and makes its own.
  DisconnectLocked();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  owner_ = ::getpid();
  return true;
}

void EmulatorClient::DisconnectLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<nlohmann::json> EmulatorClient::Call(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  if (!ConnectLocked()) return std::nullopt;
  if (!emu::wire::SendMessage(fd_, request)) {
    DisconnectLocked();
    return std::nullopt;
  }
  auto answer = emu::wire::ReceiveMessage(fd_);
  if (!answer) DisconnectLocked();
  return answer;
}

}  // namespace quorbel

namespace quorbel {

namespace {

using nlohmann::json;

// A number member of an answer, or `fallback` when it is missing or of another kind.
template <typename T>
T Member(const json& answer, const char* name, T fallback) {
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_number_unsigned()) return fallback;
  auto v = it->get<std::uint64_t>();
  return v <= std::numeric_limits<T>::max() ? static_cast<T>(v) : fallback;
}

}  // namespace

std::optional<json> RemoteMachine::Ask(const json& request) {
  auto answer = client_.Call(request);
  if (!answer || !answer->value("ok", false)) return std::nullopt;
  return answer;
}

emu::MachineId RemoteMachine::OpenDevice(const std::string& path) {
  auto a = Ask({{"op", "open"}, {"path", path}});
  return a ? Member<emu::MachineId>(*a, "id", emu::kNoId) : emu::kNoId;
}

void RemoteMachine::CloseDevice(emu::MachineId device) {
  Ask({{"op", "close"}, {"id", device}});
}

bool RemoteMachine::HidAttributes(emu::MachineId device, std::uint16_t* vendor,
                                  std::uint16_t* product) {
  auto a = Ask({{"op", "attributes"}, {"id", device}});
  if (!a || !a->contains("vendor") || !a->contains("product")) return false;
  *vendor = Member<std::uint16_t>(*a, "vendor", 0);
  *product = Member<std::uint16_t>(*a, "product", 0);
  return true;
}

bool RemoteMachine::HidFeatureReportLength(emu::MachineId device,
                                           std::uint16_t* featureReportLength) {
  auto a = Ask({{"op", "caps"}, {"id", device}});
  if (!a || !a->contains("feature_len")) return false;
  *featureReportLength = Member<std::uint16_t>(*a, "feature_len", 0);
  return true;
}

bool RemoteMachine::HidSetFeature(emu::MachineId device, const emu::Bytes& report) {
  return Ask({{"op", "set_feature"}, {"id", device}, {"data", emu::wire::Hex(report)}}).has_value();
}

bool RemoteMachine::HidGetFeature(emu::MachineId device, std::uint8_t reportId, std::size_t length,
                                  emu::Bytes* report) {
  auto a =
      Ask({{"op", "get_feature"}, {"id", device}, {"report_id", reportId}, {"length", length}});
  if (!a) return false;
  auto bytes = emu::wire::HexField(*a, "reply");
  // The caller's buffer holds `length` bytes; an answer of another size is not taken.
  if (!bytes || bytes->size() != length) return false;
  *report = std::move(*bytes);
  return true;
}

bool RemoteMachine::ScsiPassThrough(emu::MachineId device, const emu::ScsiRequest& request,
                                    emu::ScsiReply* reply) {
  auto a = Ask({{"op", "scsi"},
                {"id", device},
                {"cdb", emu::wire::Hex(request.cdb)},
                {"data_in", request.dataIn},
                {"length", request.length},
                {"data", emu::wire::Hex(request.dataOut)}});
  if (!a) return false;
  auto bytes = emu::wire::HexField(*a, "reply");
  // More data than the transfer asked for would not fit the caller's buffer.
  if (!bytes || bytes->size() > request.length) return false;
  reply->status = Member<std::uint8_t>(*a, "status", emu::kScsiCheckCondition);
  reply->dataIn = std::move(*bytes);
  return true;
}

bool RemoteMachine::BindHid() {
  return Ask({{"op", "bind_hid"}}).has_value();
}

emu::MachineId RemoteMachine::OpenHidInterfaceSet() {
  auto a = Ask({{"op", "interface_set"}});
  return a ? Member<emu::MachineId>(*a, "id", emu::kNoId) : emu::kNoId;
}

bool RemoteMachine::HidInterfacePath(emu::MachineId set, std::uint32_t member, std::string* path) {
  auto a = Ask({{"op", "interface_path"}, {"id", set}, {"member", member}});
  if (!a || !(*a)["path"].is_string()) return false;
  *path = (*a)["path"].get<std::string>();
  return true;
}

void RemoteMachine::CloseHidInterfaceSet(emu::MachineId set) {
  Ask({{"op", "close_interface_set"}, {"id", set}});
}

bool RemoteMachine::OpenHidClassRegistryKey() {
  return Ask({{"op", "registry_open"}}).has_value();
}

bool RemoteMachine::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                                           std::string* name) {
  auto a = Ask({{"op", "registry_subkey"}, {"index", index}, {"capacity", capacity}});
  if (!a || !(*a)["name"].is_string()) return false;
  std::string text = (*a)["name"].get<std::string>();
  if (text.size() + 1 > capacity) return false;
  *name = std::move(text);
  return true;
}

void RemoteMachine::CloseHidClassRegistryKey() {
  Ask({{"op", "registry_close"}});
}

std::vector<std::string> RemoteMachine::LogicalDriveStrings() {
  std::vector<std::string> drives;
  auto a = Ask({{"op", "drive_list"}});
  if (!a || !(*a)["drives"].is_array()) return drives;
  for (const json& d : (*a)["drives"]) {
    if (d.is_string()) drives.push_back(d.get<std::string>());
  }
  return drives;
}

unsigned RemoteMachine::GetDriveType(const std::string& designator) {
  auto a = Ask({{"op", "drive_type"}, {"designator", designator}});
  return a ? Member<unsigned>(*a, "type", 0) : 0;  // DRIVE_UNKNOWN
}

bool RemoteMachine::GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) {
  auto a = Ask({{"op", "geometry"}, {"designator", designator}});
  if (!a) return false;
  geometry->sectorsPerCluster = Member<std::uint32_t>(*a, "sectors_per_cluster", 0);
  geometry->bytesPerSector = Member<std::uint32_t>(*a, "bytes_per_sector", 0);
  geometry->freeClusters = Member<std::uint32_t>(*a, "free_clusters", 0);
  geometry->totalClusters = Member<std::uint32_t>(*a, "total_clusters", 0);
  return true;
}

unsigned RemoteMachine::SetErrorMode(unsigned mode) {
  auto a = Ask({{"op", "error_mode"}, {"mode", mode}});
  return a ? Member<unsigned>(*a, "previous", 0) : 0;
}

std::int64_t RemoteMachine::CalendarTimeSeconds() {
  auto a = Ask({{"op", "time"}});
  if (a && (*a)["seconds"].is_number_integer()) return (*a)["seconds"].get<std::int64_t>();
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel
