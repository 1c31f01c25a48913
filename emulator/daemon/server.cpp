// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/daemon/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "emulator/daemon/wire.h"
#include "quorbel_version.h"

namespace quorbel::emu {

namespace {

using nlohmann::json;

// Larger than any report or transfer the library makes; a request for more is refused rather
// than allocated.
constexpr std::uint64_t kMaxTransfer = 65536;

json Refused(const std::string& why) {
  return {{"ok", false}, {"error", why}};
}

bool IsLoggedOp(Op op) {
  switch (op) {
    case Op::kOpen:
    case Op::kClose:
    case Op::kCaps:
    case Op::kAttributes:
    case Op::kSetFeature:
    case Op::kGetFeature:
    case Op::kScsi:
      return true;
    default:
      return false;
  }
}

template <typename T>
bool Arg(const json& request, const char* name, T* value) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_number_unsigned()) return false;
  auto v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) return false;
  *value = static_cast<T>(v);
  return true;
}

bool TextArg(const json& request, const char* name, std::string* value) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) return false;
  *value = it->get<std::string>();
  return true;
}

}  // namespace

Server::Server(Machine& machine, MachineLayout layout, TrafficLog& log, StateFile* state)
    : machine_(machine), layout_(std::move(layout)), log_(log), state_(state) {
  machine_.ClearTraffic();
  // A journal left unfolded (there was no room at the start) is folded as soon as it can be.
  dirty_ = state_ && state_->journalBytes() > 0;
  for (std::size_t i = 0; i < layout_.keys.size(); ++i) {
    durable_.push_back(machine_.key(static_cast<int>(i)).state);
  }
}

Server::ClientId Server::Connect(pid_t pid, bool greets) {
  ClientId id = nextClient_++;
  clients_[id].pid = pid;
  clients_[id].mustGreet = greets;
  return id;
}

void Server::Disconnect(ClientId id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // A client that went away holding devices (it crashed, or was killed) must not keep them
  // open for everyone else.
  for (MachineId device : it->second.devices) machine_.CloseDevice(device);
  for (MachineId set : it->second.interfaceSets) machine_.CloseHidInterfaceSet(set);
  LogTraffic(it->second);
  clients_.erase(it);
}

void Server::LogTraffic(const Client& client) {
  std::vector<TrafficEntry> entries = machine_.Traffic();
  machine_.ClearTraffic();  // the daemon runs for long; the record must not grow with it
  if (!log_.enabled()) return;
  for (const TrafficEntry& e : entries) {
    if (!IsLoggedOp(e.op)) continue;
    json line = {{"pid", client.pid}, {"device", e.device}, {"op", OpName(e.op)}, {"ok", e.ok}};
    switch (e.op) {
      case Op::kCaps:
        if (e.ok) line["feature_len"] = e.featureLength;
        break;
      case Op::kSetFeature:
        line["data"] = wire::Hex(e.toDevice);
        break;
      case Op::kGetFeature:
        if (e.ok) line["reply"] = wire::Hex(e.fromDevice);
        break;
      case Op::kScsi:
        line["cdb"] = wire::Hex(e.cdb);
        line["dir"] = e.dir ? "in" : (e.featureLength == 0 ? "none" : "out");
        if (!e.dir) line["data"] = wire::Hex(e.toDevice);
        if (e.dir && e.ok) line["reply"] = wire::Hex(e.fromDevice);
        if (e.ok) line["status"] = e.scsiStatus;
        break;
      default:
        break;
    }
    log_.Write(std::move(line));
  }
}

json Server::Handle(ClientId id, const json& request) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return Refused("unknown client");
  try {
    return Dispatch(it->second, request);
  } catch (const std::exception& e) {
    // A member of an unexpected type that a check above missed: refused, never the end of the
    // daemon.
    machine_.ClearTraffic();
    return Refused(std::string("malformed request: ") + e.what());
  }
}

json Server::Dispatch(Client& client, const json& request) {
  std::string name;
  if (!TextArg(request, "op", &name)) return Refused("a request needs an \"op\"");
  if (name == wire::kHello) return Hello(client, request);
  if (client.mustGreet) {
    return Refused(std::string("quorbel-emulator ") + QUORBEL_VERSION_STRING +
                   " serves a client only once it has said its version (an older library?)");
  }
  if (auto call = wire::CallNamed(name)) {
    json answer = DeviceOp(client, *call, request);
    LogTraffic(client);
    return answer;
  }
  if (auto op = OpFromName(name)) {
    // Named locks stay in the clients' operating system (see RemoteMachine).
    return Refused(std::string("the daemon does not serve ") + OpName(*op));
  }
  return Control(name, request);
}

// A daemon and a library of different versions may not agree on a request's meaning: each
// refuses the other, naming both versions.
json Server::Hello(Client& client, const json& request) {
  std::string version;
  TextArg(request, "version", &version);
  if (version != QUORBEL_VERSION_STRING) {
    json refused =
        Refused(std::string("quorbel-emulator ") + QUORBEL_VERSION_STRING +
                " refuses a client of version " + (version.empty() ? "(none)" : version) +
                ": use a daemon and a library of one version");
    refused["version"] = QUORBEL_VERSION_STRING;
    return refused;
  }
  client.mustGreet = false;
  return {{"ok", true}, {"version", QUORBEL_VERSION_STRING}};
}

json Server::DeviceOp(Client& client, wire::Call call, const json& request) {
  const wire::CallSpec& spec = wire::SpecOf(call);
  json answer = {{"ok", false}};
  MachineId id = 0;
  if (spec.owned == wire::Owned::kDevice &&
      (!Arg(request, "id", &id) || !client.devices.count(id))) {
    // Another client's device, or none: refused without reaching the machine.
    if (log_.enabled()) {
      log_.Write({{"pid", client.pid}, {"device", ""}, {"op", spec.name}, {"ok", false}});
    }
    return Refused("not a device this client opened");
  }
  if (spec.owned == wire::Owned::kInterfaceSet &&
      (!Arg(request, "id", &id) || !client.interfaceSets.count(id))) {
    return answer;
  }
  using wire::Call;
  switch (call) {
    case Call::kOpen: {
      std::string path;
      if (!TextArg(request, "path", &path)) return Refused("open needs a path");
      id = machine_.OpenDevice(path);
      if (id == kNoId) break;
      for (const auto& [otherId, other] : clients_) {
        if (&other != &client && !other.devices.empty()) {
          ++overlaps_;
          break;
        }
      }
      client.devices.insert(id);
      answer = {{"ok", true}, {"id", id}};
      break;
    }
    case Call::kClose:
      client.devices.erase(id);
      machine_.CloseDevice(id);
      answer["ok"] = true;
      break;
    case Call::kAttributes: {
      std::uint16_t vendor = 0, product = 0;
      if (machine_.HidAttributes(id, &vendor, &product)) {
        answer = {{"ok", true}, {"vendor", vendor}, {"product", product}};
      }
      break;
    }
    case Call::kCaps: {
      std::uint16_t length = 0;
      if (machine_.HidFeatureReportLength(id, &length))
        answer = {{"ok", true}, {"feature_len", length}};
      break;
    }
    case Call::kSetFeature: {
      auto data = wire::HexField(request, "data");
      if (!data || data->size() > kMaxTransfer) return Refused("set_feature needs data");
      answer["ok"] = machine_.HidSetFeature(id, *data);
      break;
    }
    case Call::kGetFeature: {
      std::uint8_t reportId = 0;
      std::uint64_t length = 0;
      if (!Arg(request, "report_id", &reportId) || !Arg(request, "length", &length) ||
          length > kMaxTransfer) {
        return Refused("get_feature needs a report_id and a length");
      }
      Bytes report;
      if (machine_.HidGetFeature(id, reportId, length, &report)) {
        answer = {{"ok", true}, {"reply", wire::Hex(report)}};
      }
      break;
    }
    case Call::kScsi: {
      ScsiRequest scsi;
      auto cdb = wire::HexField(request, "cdb");
      auto data = wire::HexField(request, "data");
      if (!cdb || !data || !Arg(request, "data_in", &scsi.dataIn) ||
          !Arg(request, "length", &scsi.length) || scsi.length > kMaxTransfer ||
          data->size() > kMaxTransfer) {
        return Refused("scsi needs cdb, data_in, length and data");
      }
      scsi.cdb = std::move(*cdb);
      scsi.dataOut = std::move(*data);
      ScsiReply reply;
      if (machine_.ScsiPassThrough(id, scsi, &reply)) {
        answer = {{"ok", true}, {"status", reply.status}, {"reply", wire::Hex(reply.dataIn)}};
      }
      break;
    }
    case Call::kBindHid:
      answer["ok"] = machine_.BindHid();
      break;
    case Call::kInterfaceSet:
      id = machine_.OpenHidInterfaceSet();
      if (id != kNoId) {
        client.interfaceSets.insert(id);
        answer = {{"ok", true}, {"id", id}};
      }
      break;
    case Call::kInterfacePath: {
      std::uint32_t member = 0;
      std::string path;
      if (Arg(request, "member", &member) && machine_.HidInterfacePath(id, member, &path)) {
        answer = {{"ok", true}, {"path", path}};
      }
      break;
    }
    case Call::kCloseInterfaceSet: {
      MachineId set = 0;
      if (Arg(request, "id", &set) && client.interfaceSets.erase(set)) {
        machine_.CloseHidInterfaceSet(set);
      }
      answer["ok"] = true;
      break;
    }
    case Call::kRegistryClose:
      machine_.CloseHidClassRegistryKey();
      answer["ok"] = true;
      break;
    case Call::kTime:
      answer = {{"ok", true}, {"seconds", machine_.CalendarTimeSeconds()}};
      break;
    case Call::kRegistryOpen:
      answer["ok"] = machine_.OpenHidClassRegistryKey();
      break;
    case Call::kRegistrySubkey: {
      std::uint32_t index = 0;
      std::uint64_t capacity = 0;
      std::string subkey;
      if (Arg(request, "index", &index) && Arg(request, "capacity", &capacity) &&
          machine_.HidClassRegistrySubkey(index, capacity, &subkey)) {
        answer = {{"ok", true}, {"name", subkey}};
      }
      break;
    }
    case Call::kDriveList:
      answer = {{"ok", true}, {"drives", machine_.LogicalDriveStrings()}};
      break;
    case Call::kDriveType: {
      std::string designator;
      if (!TextArg(request, "designator", &designator)) return Refused("needs a designator");
      answer = {{"ok", true}, {"type", machine_.GetDriveType(designator)}};
      break;
    }
    case Call::kGeometry: {
      std::string designator;
      DiskGeometry g;
      if (TextArg(request, "designator", &designator) && machine_.GetDiskGeometry(designator, &g)) {
        answer = {{"ok", true},
                  {"sectors_per_cluster", g.sectorsPerCluster},
                  {"bytes_per_sector", g.bytesPerSector},
                  {"free_clusters", g.freeClusters},
                  {"total_clusters", g.totalClusters}};
      }
      break;
    }
    case Call::kErrorMode: {
      unsigned mode = 0;
      if (!Arg(request, "mode", &mode)) return Refused("error_mode needs a mode");
      answer = {{"ok", true}, {"previous", machine_.SetErrorMode(mode)}};
      break;
    }
  }
  return answer;
}

std::map<std::string, const KeyState*> Server::KeyStates() {
  std::map<std::string, const KeyState*> states;
  for (std::size_t i = 0; i < layout_.keys.size(); ++i) {
    states[layout_.keys[i]] = &machine_.key(static_cast<int>(i)).state;
  }
  return states;
}

bool Server::IsDeviceName(const std::string& device) const {
  for (std::size_t i = 0; i < layout_.hidKeys.size(); ++i) {
    if (device == "hid" + std::to_string(i)) return true;
  }
  for (char letter : layout_.driveLetters) {
    if (device == std::string{letter, ':'}) return true;
  }
  return false;
}

bool Server::Unplug(const std::string& device, bool present, std::string* error) {
  // A key's faces are one USB device: plugging any of them plugs the whole key.
  int key = layout_.KeyIndex(device);
  int hid = -1;
  if (key < 0 && device.rfind("hid", 0) == 0 && device.size() > 3) {
    try {
      hid = std::stoi(device.substr(3));
    } catch (...) {
      hid = -1;
    }
    if (hid < 0 || hid >= static_cast<int>(layout_.hidKeys.size())) hid = -1;
    if (hid >= 0) key = layout_.hidKeys[hid];
  }
  char letter = 0;
  if (key < 0 && hid < 0 && device.size() == 2 && device[1] == ':') {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(device[0])));
    for (std::size_t i = 0; i < layout_.driveLetters.size(); ++i) {
      if (layout_.driveLetters[i] == letter) key = layout_.driveKeys[i];
    }
    if (key < 0 && std::find(layout_.driveLetters.begin(), layout_.driveLetters.end(), letter) ==
                       layout_.driveLetters.end()) {
      letter = 0;
    }
  }
  if (key >= 0) {
    for (std::size_t i = 0; i < layout_.hidKeys.size(); ++i) {
      if (layout_.hidKeys[i] == key) machine_.hid(static_cast<int>(i)).present = present;
    }
    if (present) {
      machine_.Replug(key);  // its disk comes back as its disk mode says
    } else {
      for (std::size_t i = 0; i < layout_.driveKeys.size(); ++i) {
        if (layout_.driveKeys[i] == key) machine_.drive(layout_.driveLetters[i]).present = false;
      }
    }
    return true;
  }
  if (hid >= 0) {
    machine_.hid(hid).present = present;
    return true;
  }
  if (letter) {
    machine_.drive(letter).present = present;
    return true;
  }
  *error = "no device or key named \"" + device + "\"";
  return false;
}

json Server::Control(const std::string& command, const json& request) {
  // Optional texts are texts when given: a number where a name belongs is a mistake to say,
  // not a default to use.
  for (const char* name : {"key", "device", "what"}) {
    auto it = request.find(name);
    if (it != request.end() && !it->is_string()) {
      return Refused(std::string("\"") + name + "\" must be a text");
    }
  }
  std::string error;
  auto keyArg = [&](int* key) {
    std::string name = layout_.keys.empty() ? "" : layout_.keys.front();
    TextArg(request, "key", &name);
    *key = layout_.KeyIndex(name);
    if (*key < 0) error = "no key named \"" + name + "\"";
    return *key >= 0;
  };
  int times = 1;
  if (request.contains("times")) {
    if (!Arg(request, "times", &times) || times == 0) {
      if (request["times"] != "always")
        return Refused("times must be a positive number or \"always\"");
      times = Machine::kAlways;
    }
  }
  if (command == "fail") {
    std::string device, what;
    TextArg(request, "device", &device);
    auto op = TextArg(request, "what", &what) ? OpFromName(what) : std::nullopt;
    if (!op) return Refused("unknown operation \"" + what + "\"");
    if (!device.empty() && !IsDeviceName(device)) {
      return Refused("no device named \"" + device + "\" (hid0, hid1, ..., or a drive as E:)");
    }
    machine_.Fail(*op, times, device);
    return {{"ok", true}};
  }
  if (command == "answer") {
    int key;
    std::uint8_t code = 0;
    auto data = wire::HexField(request, "data");
    if (!keyArg(&key)) return Refused(error);
    if (!Arg(request, "code", &code)) return Refused("answer needs a command code from 0 to 255");
    if (!data) return Refused("answer needs the bytes as hexadecimal text");
    machine_.ChooseAnswer(key, code, std::move(*data), times);
    return {{"ok", true}};
  }
  if (command == "unplug" || command == "replug") {
    std::string device;
    TextArg(request, "device", &device);
    if (!Unplug(device, command == "replug", &error)) return Refused(error);
    return {{"ok", true}};
  }
  if (command == "clear") {
    machine_.ClearFaults();
    return {{"ok", true}};
  }
  if (command == "reset") {
    // Back to the factory state the machine description gave the key: its PIN with all its
    // tries, passwords, memory, key pair and disk modes, as a key sent back to its maker.
    int key;
    if (!request.contains("key")) return Refused("reset needs the key's name");
    if (!keyArg(&key)) return Refused(error);
    machine_.key(key).state = layout_.factory[static_cast<std::size_t>(key)];
    return {{"ok", true}};
  }
  if (command == "state") {
    bool secrets = false;
    if (auto it = request.find("secrets"); it != request.end()) {
      if (!it->is_boolean()) return Refused("secrets must be true or false");
      secrets = it->get<bool>();
    }
    json keys = json::object();
    std::string only;
    if (TextArg(request, "key", &only) && layout_.KeyIndex(only) < 0) {
      return Refused("no key named \"" + only + "\"");
    }
    for (const auto& [name, state] : KeyStates()) {
      if (only.empty() || only == name) keys[name] = KeyStateToJson(*state, secrets);
    }
    return {{"ok", true}, {"keys", keys}};
  }
  if (command == "overlaps") return {{"ok", true}, {"overlaps", overlaps_}};
  return Refused("unknown operation \"" + command + "\"");
}

bool Server::Commit(std::string* error) {
  if (!state_) return true;
  json changes = json::object();
  for (std::size_t i = 0; i < durable_.size(); ++i) {
    const KeyState& now = machine_.key(static_cast<int>(i)).state;
    if (!(now == durable_[i])) changes[layout_.keys[i]] = KeyChangeToJson(durable_[i], now);
  }
  if (changes.empty()) return true;
  // A journal that outgrew its bound is folded before it takes more; while that cannot be
  // done it stops growing, and so do the keys. A journal the disk has no room for is folded
  // too, which may be what makes the room.
  std::string why;
  const bool folded = state_->journalBytes() <= state_->foldBound() || SaveIfChanged(&why);
  bool kept = folded && state_->Append(changes, &why);
  if (!kept && folded && state_->journalBytes() > 0 && SaveIfChanged(&why)) {
    kept = state_->Append(changes, &why);
  }
  refusing_ = !kept;
  if (!kept) {
    *error = why;
    // Not durable, so not done: the key forgets the change, as a key whose write failed.
    for (std::size_t i = 0; i < durable_.size(); ++i) {
      machine_.key(static_cast<int>(i)).state = durable_[i];
    }
    return false;
  }
  for (std::size_t i = 0; i < durable_.size(); ++i) {
    durable_[i] = machine_.key(static_cast<int>(i)).state;
  }
  dirty_ = true;
  return true;
}

bool Server::SaveIfChanged(std::string* error) {
  if (!state_ || !dirty_) return true;
  if (!state_->Save(KeyStates(), error)) return false;
  dirty_ = false;
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// One client's socket: what it sent of its next request, and what is left to send of the
// answer. The deadline runs from a request's first byte to its answer's last.
struct Connection {
  Server::ClientId client = 0;
  std::string in;
  std::string out;
  std::optional<Clock::time_point> deadline;
  Clock::time_point lastActive;
  bool drop = false;
  bool busy() const { return !in.empty() || !out.empty(); }
};

bool MayChangeState(const json& request) {
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return false;
  const std::string& name = op->get_ref<const std::string&>();
  return name == "set_feature" || name == "get_feature" || name == "scsi" || name == "reset";
}

std::string Frame(const json& message) {
  std::string body = message.dump();
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  return frame + body;
}

// Sends what it can without blocking; false when the connection is broken.
bool Flush(int fd, Connection* c) {
  while (!c->out.empty()) {
    ssize_t n = ::send(fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c->out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

// Descriptors left free when the daemon is full of connections: the state file's save needs
// two, and the sanitizers' runtime one.
constexpr std::size_t kReserveDescriptors = 8;

// How many client connections fit under the descriptor limit beside those already open.
std::size_t ConnectionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  std::size_t open = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) open += entry->d_name[0] != '.';
    ::closedir(fds);
    --open;  // the listing's own
  } else {
    open = 16;
  }
  const std::size_t usable = static_cast<std::size_t>(limit.rlim_cur);
  return usable > open + kReserveDescriptors + 1 ? usable - open - kReserveDescriptors : 1;
}

}  // namespace

bool Server::Run(int listenFd, int stopFd) {
  std::map<int, Connection> sockets;  // client socket → its connection
  // Accepting goes on until the queue is empty, and must not then block.
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  // A descriptor kept in reserve: when the daemon runs out, it is given up for a moment to
  // take a waiting connection off the queue, so that poll does not report it ready forever.
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::size_t maxConnections = ConnectionLimit();
  std::string error;
  auto drop = [&](int fd) {
    Disconnect(sockets[fd].client);
    sockets.erase(fd);
    ::close(fd);
  };
  for (;;) {
    std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
    std::optional<Clock::time_point> soonest;
    for (const auto& [fd, c] : sockets) {
      fds.push_back({fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      if (c.deadline && (!soonest || *c.deadline < *soonest)) soonest = c.deadline;
    }
    int timeout = -1;
    if (soonest) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*soonest - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0) + 1);
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      std::perror("quorbel-emulator: poll");
      break;
    }
    const auto now = Clock::now();
    if (ready > 0 && fds[0].revents) break;

    if (ready > 0 && (fds[1].revents & POLLIN)) {
      for (int accepted = 0; accepted < 64; ++accepted) {
        // Full (a few descriptors stay free for saving the state and for the runtime): as
        // when the system has no descriptor left.
        const bool full = sockets.size() >= maxConnections;
        int fd = full ? -1 : ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (full) errno = EMFILE;
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
          // Out of descriptors: the longest idle client makes room (its library connects
          // again on its next call); with none idle, the newcomer is turned away.
          auto idle = sockets.end();
          for (auto it = sockets.begin(); it != sockets.end(); ++it) {
            if (!it->second.busy() &&
                (idle == sockets.end() || it->second.lastActive < idle->second.lastActive)) {
              idle = it;
            }
          }
          if (idle != sockets.end()) {
            drop(idle->first);
            continue;
          }
          if (spare >= 0) {
            ::close(spare);
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) ::close(fd);
            spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          }
          break;
        }
        if (fd < 0) break;
        ucred peer{};
        socklen_t size = sizeof peer;
        // The socket file is the owner's alone; the check keeps it so even if its mode is
        // changed behind the daemon's back.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::geteuid()) {
          ::close(fd);
          continue;
        }
        Connection& c = sockets[fd];
        c.client = Connect(peer.pid, /*greets=*/true);
        c.lastActive = now;
      }
    }

    // Read every ready client's requests and answer them, all in one batch: the changes
    // they made become durable together, before any of the answers leaves.
    std::vector<std::pair<int, json>> answers;
    std::vector<bool> changing;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      auto found = sockets.find(fd);
      if (found == sockets.end()) continue;  // dropped to make room above
      Connection& c = found->second;
      if (fds[i].revents & POLLOUT) {
        if (!Flush(fd, &c)) c.drop = true;
        if (c.out.empty() && c.in.empty()) c.deadline.reset();
        continue;
      }
      char buffer[65536];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        c.drop = true;
        continue;
      }
      if (c.in.empty()) c.deadline = now + std::chrono::milliseconds(kRequestDeadlineMs);
      c.lastActive = now;
      c.in.append(buffer, static_cast<std::size_t>(n));
      // One request is answered before the next is read.
      if (c.in.size() < 4) continue;
      const auto* h = reinterpret_cast<const unsigned char*>(c.in.data());
      const std::uint32_t length =
          h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
      if (length > wire::kMaxMessageLength || c.in.size() > 4 + std::size_t{length}) {
        c.drop = true;  // oversized, or more than one request at a time
        continue;
      }
      if (c.in.size() < 4 + std::size_t{length}) continue;
      json request = json::parse(c.in.begin() + 4, c.in.end(), nullptr, false);
      c.in.clear();
      if (!request.is_object()) {
        c.drop = true;
        continue;
      }
      changing.push_back(MayChangeState(request));
      answers.emplace_back(fd, Handle(c.client, request));
    }
    const bool wasRefusing = refusing_;
    if (!answers.empty() && !Commit(&error)) {
      // Said once, not for every write: a full disk would fill the log too.
      if (!wasRefusing) {
        std::fprintf(stderr,
                     "quorbel-emulator: %s; the keys' changes are refused until they can be "
                     "kept, reads go on\n",
                     error.c_str());
      }
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (changing[i]) answers[i].second = Refused("the key's state cannot be kept: " + error);
      }
    } else if (wasRefusing && !refusing_) {
      std::fprintf(stderr, "quorbel-emulator: the keys' changes are kept again\n");
    }
    for (auto& [fd, answer] : answers) {
      Connection& c = sockets[fd];
      std::string frame = Frame(answer);
      if (frame.size() > 4 + std::size_t{wire::kMaxMessageLength}) {
        c.drop = true;
        continue;
      }
      c.out = std::move(frame);
      if (!Flush(fd, &c)) c.drop = true;
      if (c.out.empty()) c.deadline.reset();
    }
    // A fold that fails here is tried again, and reported, by the next change.
    if (state_ && !refusing_ && state_->journalBytes() > state_->foldBound()) {
      SaveIfChanged(&error);
    }
    // A client that stalls inside a request is dropped, so it holds up no one else.
    std::vector<int> gone;
    for (const auto& [fd, c] : sockets) {
      if (c.drop || (c.deadline && Clock::now() >= *c.deadline)) gone.push_back(fd);
    }
    for (int fd : gone) drop(fd);
  }
  for (const auto& [fd, c] : sockets) {
    Disconnect(c.client);
    ::close(fd);
  }
  if (spare >= 0) ::close(spare);
  // The journal holds every change it acknowledged: a fold that fails leaves it to the next
  // start, which reads it.
  if (!SaveIfChanged(&error)) {
    std::fprintf(stderr, "quorbel-emulator: %s; the journal keeps the keys' last changes\n",
                 error.c_str());
  }
  if (state_) state_->RetireJournal();
  return true;
}

}  // namespace quorbel::emu
