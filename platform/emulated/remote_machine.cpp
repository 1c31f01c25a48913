// SPDX-License-Identifier: BSD-2-Clause
#include "platform/emulated/remote_machine.h"

#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include "emulator/address/emulator_address.h"
#include "emulator/daemon/wire.h"
#include "quorbel_version.h"

namespace quorbel {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, std::size_t length, Clock::time_point deadline) {
  while (length > 0) {
    ssize_t n = ::recv(fd, data, length, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Every client of the process, for the fork handlers.
std::mutex& Registry() {
  static std::mutex* registry = new std::mutex;
  return *registry;
}
std::set<EmulatorClient*>& Clients() {
  static auto* clients = new std::set<EmulatorClient*>;
  return *clients;
}

}  // namespace

std::string DefaultEmulatorSocketPath() {
  return emulator_address::DefaultSocketPath();
}

bool PrepareDefaultSocketFolder(std::string* error) {
  return emulator_address::PrepareDefaultSocketFolder(error);
}

EmulatorClient::EmulatorClient(std::string socketPath) : path_(std::move(socketPath)) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { ::pthread_atfork(BeforeFork, AfterFork, AfterFork); });
  std::lock_guard registry(Registry());
  Clients().insert(this);
}

EmulatorClient::~EmulatorClient() {
  {
    std::lock_guard registry(Registry());
    Clients().erase(this);
  }
  std::lock_guard lock(mutex_);
  DisconnectLocked();
}

// fork waits for calls in progress (each bounded by its deadline), so that neither process
// starts with a client's turn taken by a thread it does not have.
void EmulatorClient::BeforeFork() {
  Registry().lock();
  for (EmulatorClient* client : Clients()) client->mutex_.lock();
}

void EmulatorClient::AfterFork() {
  for (EmulatorClient* client : Clients()) client->mutex_.unlock();
  Registry().unlock();
}

bool EmulatorClient::ConnectLocked() {
  if (fd_ >= 0 && owner_ == ::getpid()) {
    // An idle connection that is readable was closed by the daemon (it makes room when it
    // runs out of descriptors, or was restarted): nothing was sent on it, so connect again.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
  }
  // A connection inherited over fork belongs to the parent: the child drops its copy of the
  // descriptor (the parent's stays open) and makes its own.
  DisconnectLocked();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;  // not this user's socket
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  owner_ = ::getpid();
  if (GreetLocked()) return true;
  DisconnectLocked();
  return false;
}

bool EmulatorClient::GreetLocked() {
  const auto answer =
      ExchangeLocked({{"op", emu::wire::kHello}, {"version", QUORBEL_VERSION_STRING}});
  if (!answer) return false;
  const auto version = answer->find("version");
  if (answer->value("ok", false) && version != answer->end() &&
      *version == QUORBEL_VERSION_STRING) {
    refusal_.clear();
    return true;
  }
  const std::string theirs = version != answer->end() && version->is_string()
                                 ? version->get<std::string>()
                                 : std::string("unknown, older than this one");
  refusal_ = "the emulator daemon at " + path_ + " (version " + theirs +
             ") and this library (version " QUORBEL_VERSION_STRING ") refuse each other";
  const auto error = answer->find("error");
  if (error != answer->end() && error->is_string()) refusal_ += ": " + error->get<std::string>();
  return false;
}

std::string EmulatorClient::refusal() {
  std::lock_guard lock(mutex_);
  return refusal_;
}

void EmulatorClient::DisconnectLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<nlohmann::json> EmulatorClient::Call(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  if (!ConnectLocked()) return std::nullopt;
  return ExchangeLocked(request);
}

std::optional<nlohmann::json> EmulatorClient::ExchangeLocked(const nlohmann::json& request) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCallDeadlineMs);
  std::string body;
  try {
    body = request.dump();
  } catch (const nlohmann::json::type_error&) {
    // Text that is not UTF-8 (a key path may hold any bytes): every name the daemon has is
    // JSON text, so it names nothing there, and the call fails as an open of a missing path.
    return std::nullopt;
  }
  if (body.size() > emu::wire::kMaxMessageLength) return std::nullopt;
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  frame += body;
  unsigned char header[4];
  std::optional<nlohmann::json> answer;
  if (SendAll(fd_, frame, deadline) &&
      ReceiveAll(fd_, reinterpret_cast<char*>(header), sizeof header, deadline)) {
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) |
                                 (static_cast<std::uint32_t>(header[3]) << 24);
    std::string text(length <= emu::wire::kMaxMessageLength ? length : 0, '\0');
    if (length <= emu::wire::kMaxMessageLength && ReceiveAll(fd_, text.data(), length, deadline)) {
      nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (message.is_object()) answer = std::move(message);
    }
  }
  // A late answer would be taken for the next request's: the connection goes with the call.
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

using emu::wire::Call;

std::optional<json> RemoteMachine::Ask(Call call, json arguments) {
  arguments["op"] = emu::wire::NameOf(call);
  auto answer = client_.Call(arguments);
  if (!answer || !answer->value("ok", false)) return std::nullopt;
  return answer;
}

emu::MachineId RemoteMachine::OpenDevice(const std::string& path) {
  auto a = Ask(Call::kOpen, {{"path", path}});
  return a ? Member<emu::MachineId>(*a, "id", emu::kNoId) : emu::kNoId;
}

void RemoteMachine::CloseDevice(emu::MachineId device) {
  Ask(Call::kClose, {{"id", device}});
}

bool RemoteMachine::HidAttributes(emu::MachineId device, std::uint16_t* vendor,
                                  std::uint16_t* product) {
  auto a = Ask(Call::kAttributes, {{"id", device}});
  if (!a || !a->contains("vendor") || !a->contains("product")) return false;
  *vendor = Member<std::uint16_t>(*a, "vendor", 0);
  *product = Member<std::uint16_t>(*a, "product", 0);
  return true;
}

bool RemoteMachine::HidFeatureReportLength(emu::MachineId device,
                                           std::uint16_t* featureReportLength) {
  auto a = Ask(Call::kCaps, {{"id", device}});
  if (!a || !a->contains("feature_len")) return false;
  *featureReportLength = Member<std::uint16_t>(*a, "feature_len", 0);
  return true;
}

bool RemoteMachine::HidSetFeature(emu::MachineId device, const emu::Bytes& report) {
  return Ask(Call::kSetFeature, {{"id", device}, {"data", emu::wire::Hex(report)}}).has_value();
}

bool RemoteMachine::HidGetFeature(emu::MachineId device, std::uint8_t reportId, std::size_t length,
                                  emu::Bytes* report) {
  auto a = Ask(Call::kGetFeature, {{"id", device}, {"report_id", reportId}, {"length", length}});
  if (!a) return false;
  auto bytes = emu::wire::HexField(*a, "reply");
  // The caller's buffer holds `length` bytes; an answer of another size is not taken.
  if (!bytes || bytes->size() != length) return false;
  *report = std::move(*bytes);
  return true;
}

bool RemoteMachine::ScsiPassThrough(emu::MachineId device, const emu::ScsiRequest& request,
                                    emu::ScsiReply* reply) {
  auto a = Ask(Call::kScsi, {{"id", device},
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
  return Ask(Call::kBindHid).has_value();
}

emu::MachineId RemoteMachine::OpenHidInterfaceSet() {
  auto a = Ask(Call::kInterfaceSet);
  return a ? Member<emu::MachineId>(*a, "id", emu::kNoId) : emu::kNoId;
}

bool RemoteMachine::HidInterfacePath(emu::MachineId set, std::uint32_t member, std::string* path) {
  auto a = Ask(Call::kInterfacePath, {{"id", set}, {"member", member}});
  if (!a || !(*a)["path"].is_string()) return false;
  *path = (*a)["path"].get<std::string>();
  return true;
}

void RemoteMachine::CloseHidInterfaceSet(emu::MachineId set) {
  Ask(Call::kCloseInterfaceSet, {{"id", set}});
}

bool RemoteMachine::OpenHidClassRegistryKey() {
  return Ask(Call::kRegistryOpen).has_value();
}

bool RemoteMachine::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                                           std::string* name) {
  auto a = Ask(Call::kRegistrySubkey, {{"index", index}, {"capacity", capacity}});
  if (!a || !(*a)["name"].is_string()) return false;
  std::string text = (*a)["name"].get<std::string>();
  if (text.size() + 1 > capacity) return false;
  *name = std::move(text);
  return true;
}

void RemoteMachine::CloseHidClassRegistryKey() {
  Ask(Call::kRegistryClose);
}

std::vector<std::string> RemoteMachine::LogicalDriveStrings() {
  std::vector<std::string> drives;
  auto a = Ask(Call::kDriveList);
  if (!a || !(*a)["drives"].is_array()) return drives;
  for (const json& d : (*a)["drives"]) {
    if (d.is_string()) drives.push_back(d.get<std::string>());
  }
  return drives;
}

unsigned RemoteMachine::GetDriveType(const std::string& designator) {
  auto a = Ask(Call::kDriveType, {{"designator", designator}});
  return a ? Member<unsigned>(*a, "type", 0) : 0;  // DRIVE_UNKNOWN
}

bool RemoteMachine::GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) {
  auto a = Ask(Call::kGeometry, {{"designator", designator}});
  if (!a) return false;
  geometry->sectorsPerCluster = Member<std::uint32_t>(*a, "sectors_per_cluster", 0);
  geometry->bytesPerSector = Member<std::uint32_t>(*a, "bytes_per_sector", 0);
  geometry->freeClusters = Member<std::uint32_t>(*a, "free_clusters", 0);
  geometry->totalClusters = Member<std::uint32_t>(*a, "total_clusters", 0);
  return true;
}

unsigned RemoteMachine::SetErrorMode(unsigned mode) {
  auto a = Ask(Call::kErrorMode, {{"mode", mode}});
  return a ? Member<unsigned>(*a, "previous", 0) : 0;
}

std::int64_t RemoteMachine::CalendarTimeSeconds() {
  auto a = Ask(Call::kTime);
  if (a && (*a)["seconds"].is_number_integer()) return (*a)["seconds"].get<std::int64_t>();
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel
