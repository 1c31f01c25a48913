#include "emulator/machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quorbel::emu {

namespace {

constexpr const char* kOpNames[] = {
    "open",          "close",          "attributes",    "caps",
    "set_feature",   "get_feature",    "scsi",          "bind_hid",
    "interface_set", "interface_path", "registry_open", "registry_subkey",
    "drive_list",    "drive_type",     "geometry",      "error_mode",
    "lock_create",   "lock_wait",      "lock_release",  "lock_close",
};
static_assert(std::size(kOpNames) == static_cast<std::size_t>(Op::kLockClose) + 1);

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kVendorOut = 0xDD;
constexpr std::uint8_t kVendorIn = 0xD1;
constexpr std::uint8_t kVendorSub = 0xFE;
// The HID route's report IDs: requests go out as 2, answers are read as 1.
constexpr std::uint8_t kRequestReportId = 2;
constexpr std::uint8_t kResponseReportId = 1;

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether `path` is "\\.\X:" for some letter X; the letter in upper case.
std::optional<char> DrivePathLetter(std::string_view path) {
  if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return std::nullopt;
  const unsigned char letter = static_cast<unsigned char>(path[4]);
  if (!std::isalpha(letter)) return std::nullopt;
  return static_cast<char>(std::toupper(letter));
}

std::optional<char> DesignatorLetter(std::string_view designator) {
  if (designator.size() != 2 || designator[1] != ':') return std::nullopt;
  const unsigned char letter = static_cast<unsigned char>(designator[0]);
  if (!std::isalpha(letter)) return std::nullopt;
  return static_cast<char>(std::toupper(letter));
}

// What the key answers to the next read: the firmware's answer made exactly `length` long.
Bytes Sized(Bytes answer, std::size_t length) {
  answer.resize(length, 0);
  return answer;
}

}  // namespace

const char* OpName(Op op) {
  return kOpNames[static_cast<std::size_t>(op)];
}

std::optional<Op> OpFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOpNames); ++i) {
    if (name == kOpNames[i]) return static_cast<Op>(i);
  }
  return std::nullopt;
}

std::array<std::uint8_t, 36> KeyDiskInquiry() {
  std::array<std::uint8_t, 36> id{};
  id[1] = 0x80;  // removable medium
  id[3] = 0x01;
  id[4] = 0x1F;
  const std::string_view vendor = "qTor.";
  const std::string_view product = "P7nVaxLe.,";
  const std::string_view revision = "8.00";
  std::copy(vendor.begin(), vendor.end(), id.begin() + 8);
  std::copy(product.begin(), product.end(), id.begin() + 16);
  std::copy(revision.begin(), revision.end(), id.begin() + 32);
  return id;
}

// --- building ---------------------------------------------------------------------------

int Machine::AddKey(const KeyState& state) {
  std::lock_guard lock(mutex_);
  keys_.emplace_back(state);
  return static_cast<int>(keys_.size()) - 1;
}

int Machine::AddHidDevice(HidDeviceSpec spec) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(hids_.size());
  if (spec.path.empty()) {
    char path[128];
    std::snprintf(
        path, sizeof path,
        "\\\\?\\hid#vid_%04x&pid_%04x#7&emu&0&%04d#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        spec.vendor, spec.product, index);
    spec.path = path;
  }
  hids_.push_back(HidDevice{"hid" + std::to_string(index), std::move(spec)});
  return index;
}

int Machine::AddFactoryKey() {
  const int k = AddKey();
  HidDeviceSpec spec;
  spec.key = k;
  AddHidDevice(spec);
  return k;
}

void Machine::AddDrive(DriveSpec spec) {
  std::lock_guard lock(mutex_);
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(spec.letter)));
  spec.letter = letter;
  drives_[letter] = Drive{std::string{letter, ':'}, spec};
}

void Machine::SetRegistry(std::vector<std::string> subkeys) {
  std::lock_guard lock(mutex_);
  registry_ = std::move(subkeys);
}

void Machine::RemoveRegistry() {
  std::lock_guard lock(mutex_);
  registry_.reset();
}

void Machine::Replug(int key) {
  std::lock_guard lock(mutex_);
  const bool hidOnly = keys_.at(key).state.HidOnly();
  for (auto& [letter, drive] : drives_) {
    if (drive.spec.key == key) drive.present = !hidOnly;
  }
}

Machine::Key& Machine::key(int index) {
  std::lock_guard lock(mutex_);
  return keys_.at(index);
}

Machine::HidDevice& Machine::hid(int index) {
  std::lock_guard lock(mutex_);
  return hids_.at(index);
}

Machine::Drive& Machine::drive(char letter) {
  std::lock_guard lock(mutex_);
  auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == drives_.end()) throw std::out_of_range("no such drive");
  return it->second;
}

std::size_t Machine::KeyCount() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

// --- faults, answers, record --------------------------------------------------------------

void Machine::Fail(Op op, int times, std::string device) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, std::move(device), times});
}

void Machine::FailAfter(int passing, Op op, int times, std::string device) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, std::move(device), times, passing});
}

void Machine::ChooseAnswer(int key, std::uint8_t code, Bytes answer, int times) {
  std::lock_guard lock(mutex_);
  choices_.push_back(Choice{key, code, std::move(answer), times});
}

void Machine::ScsiStatusFor(std::uint8_t opcode, std::uint8_t status, int times) {
  std::lock_guard lock(mutex_);
  quirks_.push_back(ScsiQuirk{opcode, status, std::nullopt, times});
}

void Machine::ScsiShortData(std::uint8_t opcode, std::size_t bytes, int times) {
  std::lock_guard lock(mutex_);
  quirks_.push_back(ScsiQuirk{opcode, std::nullopt, bytes, times});
}

void Machine::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  choices_.clear();
  quirks_.clear();
}

void Machine::SetTime(std::optional<std::int64_t> seconds) {
  std::lock_guard lock(mutex_);
  time_ = seconds;
}

std::vector<TrafficEntry> Machine::Traffic() const {
  std::lock_guard lock(mutex_);
  return traffic_;
}

std::size_t Machine::Count(Op op, std::string_view device) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      traffic_.begin(), traffic_.end(),
      [&](const TrafficEntry& e) { return e.op == op && (device.empty() || e.device == device); }));
}

void Machine::ClearTraffic() {
  std::lock_guard lock(mutex_);
  traffic_.clear();
  commands_.clear();
}

std::vector<Bytes> Machine::Commands(int key) const {
  std::lock_guard lock(mutex_);
  auto it = commands_.find(key);
  return it == commands_.end() ? std::vector<Bytes>{} : it->second;
}

TrafficEntry& Machine::Record(Op op, const std::string& device, bool ok) {
  TrafficEntry e;
  e.seq = nextSeq_++;
  e.device = device;
  e.op = op;
  e.ok = ok;
  traffic_.push_back(std::move(e));
  return traffic_.back();
}

bool Machine::Allowed(Op op, const std::string& device) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (!it->device.empty() && it->device != device) || it->remaining == 0) {
      continue;
    }
    if (it->passing > 0) {
      --it->passing;
      return true;
    }
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return false;
  }
  return true;
}

void Machine::Deliver(int key, std::span<const std::uint8_t> request) {
  if (request.empty()) return;
  commands_[key].emplace_back(request.begin(), request.end());
  Firmware& firmware = keys_.at(key).firmware;
  for (auto it = choices_.begin(); it != choices_.end(); ++it) {
    if (it->key != key || it->code != request[0] || it->remaining == 0) continue;
    firmware.SetPending(it->answer);
    if (it->remaining > 0 && --it->remaining == 0) choices_.erase(it);
    return;
  }
  firmware.Receive(request);
}

Bytes Machine::Answer(int key) {
  return keys_.at(key).firmware.Deliver();
}

const Machine::OpenedDevice* Machine::Find(MachineId device) const {
  auto it = open_.find(device);
  return it == open_.end() ? nullptr : &it->second;
}

std::string Machine::DeviceName(MachineId device) const {
  const OpenedDevice* d = Find(device);
  if (!d) return "";
  if (d->hid >= 0) return hids_[d->hid].name;
  return std::string{d->drive, ':'};
}

Machine::Drive* Machine::FindDrive(const std::string& designator) {
  const auto letter = DesignatorLetter(designator);
  if (!letter) return nullptr;
  auto it = drives_.find(*letter);
  return it == drives_.end() || !it->second.present ? nullptr : &it->second;
}

// --- devices ------------------------------------------------------------------------------

MachineId Machine::OpenDevice(const std::string& path) {
  std::lock_guard lock(mutex_);
  OpenedDevice d;
  std::string name = path;
  bool found = false;
  if (const auto letter = DrivePathLetter(path)) {
    auto it = drives_.find(*letter);
    if (it != drives_.end()) {
      name = it->second.designator;
      found = it->second.present;
      d.drive = *letter;
    }
  } else {
    for (std::size_t i = 0; i < hids_.size(); ++i) {
      if (!SameText(hids_[i].spec.path, path)) continue;
      name = hids_[i].name;
      found = hids_[i].present && !hids_[i].exclusive;
      d.hid = static_cast<int>(i);
      break;
    }
  }
  const bool ok = Allowed(Op::kOpen, name) && found;
  Record(Op::kOpen, name, ok);
  if (!ok) return kNoId;
  const MachineId id = nextId_++;
  open_[id] = d;
  return id;
}

void Machine::CloseDevice(MachineId device) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const bool known = open_.erase(device) == 1;
  Record(Op::kClose, name, Allowed(Op::kClose, name) && known);
}

bool Machine::HidAttributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const OpenedDevice* d = Find(device);
  const bool ok = Allowed(Op::kAttributes, name) && d && d->hid >= 0 && hids_[d->hid].present;
  Record(Op::kAttributes, name, ok);
  if (ok) {
    *vendor = hids_[d->hid].spec.vendor;
    *product = hids_[d->hid].spec.product;
  }
  return ok;
}

bool Machine::HidFeatureReportLength(MachineId device, std::uint16_t* featureReportLength) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const OpenedDevice* d = Find(device);
  const bool ok = Allowed(Op::kCaps, name) && d && d->hid >= 0 && hids_[d->hid].present;
  TrafficEntry& e = Record(Op::kCaps, name, ok);
  if (ok) {
    *featureReportLength = hids_[d->hid].spec.featureReportLength;
    e.featureLength = *featureReportLength;
  }
  return ok;
}

bool Machine::HidSetFeature(MachineId device, const Bytes& report) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const OpenedDevice* d = Find(device);
  // The device takes whole reports of its own ID only, as a HID device does.
  bool ok = Allowed(Op::kSetFeature, name) && d && d->hid >= 0 && hids_[d->hid].present;
  const HidDevice* h = ok ? &hids_[d->hid] : nullptr;
  ok = ok && report.size() >= h->spec.featureReportLength && !report.empty() &&
       report[0] == kRequestReportId;
  TrafficEntry& e = Record(Op::kSetFeature, name, ok);
  e.toDevice = report;
  e.featureLength = static_cast<std::uint32_t>(report.size());
  if (ok && h->spec.key >= 0) {
    const std::size_t n = std::max<std::size_t>(h->spec.featureReportLength, 1);
    Deliver(h->spec.key, std::span(report).subspan(1, n - 1));
  }
  return ok;
}

bool Machine::HidGetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                            Bytes* report) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const OpenedDevice* d = Find(device);
  bool ok = Allowed(Op::kGetFeature, name) && d && d->hid >= 0 && hids_[d->hid].present;
  const HidDevice* h = ok ? &hids_[d->hid] : nullptr;
  ok = ok && length >= h->spec.featureReportLength && reportId == kResponseReportId;
  TrafficEntry& e = Record(Op::kGetFeature, name, ok);
  e.featureLength = static_cast<std::uint32_t>(length);
  if (!ok) return false;
  // The key's answer fills the report from byte 0, up to the device's report length.
  Bytes answer;
  if (h->spec.key >= 0) answer = Answer(h->spec.key);
  answer.resize(std::min<std::size_t>(answer.size(), h->spec.featureReportLength));
  *report = Sized(std::move(answer), length);
  e.fromDevice = *report;
  return true;
}

bool Machine::ScsiPassThrough(MachineId device, const ScsiRequest& request, ScsiReply* reply) {
  std::lock_guard lock(mutex_);
  const std::string name = DeviceName(device);
  const OpenedDevice* d = Find(device);
  Drive* drive = nullptr;
  if (d && d->hid < 0) {
    auto it = drives_.find(d->drive);
    if (it != drives_.end() && it->second.present) drive = &it->second;
  }
  const bool ok = Allowed(Op::kScsi, name) && drive && !request.cdb.empty();
  *reply = ScsiReply{};
  if (ok) {
    const std::uint8_t op = request.cdb[0];
    const std::uint8_t sub = request.cdb.size() > 1 ? request.cdb[1] : 0;
    const int key = drive->spec.key;
    const std::size_t allocation = request.cdb.size() > 4 ? request.cdb[4] : 0;
    const std::size_t wanted = std::min<std::size_t>(request.length, allocation);
    if (op == kInquiry && request.dataIn) {
      const auto& id = drive->spec.inquiry;
      reply->dataIn.assign(id.begin(), id.begin() + std::min(wanted, id.size()));
    } else if (op == kModeSense6 && request.dataIn) {
      // Mode parameter header and one block descriptor: 344 blocks of 512 bytes.
      const bool protectedDisk = key >= 0 && keys_.at(key).state.diskWriteProtected;
      Bytes sense = {11,   0,    static_cast<std::uint8_t>(protectedDisk ? 0x80 : 0x00),
                     8,    0,    0,
                     0x01, 0x58, 0,
                     0,    0x02, 0x00};
      sense.resize(std::min(wanted, sense.size()));
      reply->dataIn = std::move(sense);
    } else if (op == kVendorOut && sub == kVendorSub && !request.dataIn && key >= 0) {
      // The slot byte comes first; the firmware sees the request from the command code on.
      Bytes data = request.dataOut;
      data.resize(request.length, 0);
      if (data.size() > 1) Deliver(key, std::span(data).subspan(1));
    } else if (op == kVendorIn && sub == kVendorSub && request.dataIn && key >= 0) {
      reply->dataIn = Sized(Answer(key), request.length);
    } else {
      reply->status = kScsiCheckCondition;
    }
    for (auto it = quirks_.begin(); it != quirks_.end(); ++it) {
      if (it->opcode != op || it->remaining == 0) continue;
      if (it->status) reply->status = *it->status;
      if (it->limit && reply->dataIn.size() > *it->limit) reply->dataIn.resize(*it->limit);
      if (it->remaining > 0 && --it->remaining == 0) quirks_.erase(it);
      break;
    }
  }
  TrafficEntry& e = Record(Op::kScsi, name, ok);
  e.cdb = request.cdb;
  e.dir = request.dataIn;
  e.featureLength = request.length;
  e.toDevice = request.dataOut;
  e.fromDevice = reply->dataIn;
  e.scsiStatus = reply->status;
  return ok;
}

// --- HID walk and registry ------------------------------------------------------------------

bool Machine::BindHid() {
  std::lock_guard lock(mutex_);
  const bool ok = Allowed(Op::kBindHid, "");
  Record(Op::kBindHid, "", ok);
  return ok;
}

MachineId Machine::OpenHidInterfaceSet() {
  std::lock_guard lock(mutex_);
  const bool ok = Allowed(Op::kInterfaceSet, "");
  Record(Op::kInterfaceSet, "", ok);
  if (!ok) return kNoId;
  std::vector<std::string> paths;
  for (const HidDevice& h : hids_) {
    if (h.present) paths.push_back(h.spec.path);
  }
  const MachineId id = nextId_++;
  sets_[id] = std::move(paths);
  return id;
}

bool Machine::HidInterfacePath(MachineId set, std::uint32_t member, std::string* path) {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(set);
  const bool ok =
      Allowed(Op::kInterfacePath, "") && it != sets_.end() && member < it->second.size();
  Record(Op::kInterfacePath, "", ok);
  if (ok) *path = it->second[member];
  return ok;
}

void Machine::CloseHidInterfaceSet(MachineId set) {
  std::lock_guard lock(mutex_);
  sets_.erase(set);
}

bool Machine::OpenHidClassRegistryKey() {
  std::lock_guard lock(mutex_);
  const bool ok = Allowed(Op::kRegistryOpen, "") && registry_.has_value();
  Record(Op::kRegistryOpen, "", ok);
  return ok;
}

bool Machine::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity, std::string* name) {
  std::lock_guard lock(mutex_);
  const bool ok = Allowed(Op::kRegistrySubkey, "") && registry_ && index < registry_->size() &&
                  (*registry_)[index].size() + 1 <= capacity;
  Record(Op::kRegistrySubkey, "", ok);
  if (ok) *name = (*registry_)[index];
  return ok;
}

void Machine::CloseHidClassRegistryKey() {}

// --- drives -------------------------------------------------------------------------------

std::vector<std::string> Machine::LogicalDriveStrings() {
  std::lock_guard lock(mutex_);
  const bool ok = Allowed(Op::kDriveList, "");
  Record(Op::kDriveList, "", ok);
  std::vector<std::string> list;
  if (!ok) return list;
  for (const auto& [letter, drive] : drives_) {
    if (drive.present) list.push_back(drive.designator);
  }
  return list;
}

unsigned Machine::GetDriveType(const std::string& designator) {
  std::lock_guard lock(mutex_);
  const Drive* drive = FindDrive(designator);
  const bool ok = Allowed(Op::kDriveType, designator);
  Record(Op::kDriveType, designator, ok && drive);
  if (!ok) return 0;     // DRIVE_UNKNOWN
  if (!drive) return 1;  // DRIVE_NO_ROOT_DIR: no such root
  return drive->spec.type;
}

bool Machine::GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) {
  std::lock_guard lock(mutex_);
  const Drive* drive = FindDrive(designator);
  const bool ok = Allowed(Op::kGeometry, designator) && drive;
  Record(Op::kGeometry, designator, ok);
  if (!ok) return false;
  geometry->sectorsPerCluster = drive->spec.sectorsPerCluster;
  geometry->bytesPerSector = drive->spec.bytesPerSector;
  geometry->freeClusters = drive->spec.freeClusters;
  geometry->totalClusters = drive->spec.totalClusters;
  return true;
}

unsigned Machine::SetErrorMode(unsigned mode) {
  std::lock_guard lock(mutex_);
  const unsigned previous = errorMode_;
  errorMode_ = mode;
  TrafficEntry& e = Record(Op::kErrorMode, "", true);
  e.featureLength = mode;
  return previous;
}

// --- locks --------------------------------------------------------------------------------

LockHandle Machine::CreateNamedLock(const char* text) {
  std::lock_guard lock(mutex_);
  if (!text) return kNoLock;
  const std::string name = text;
  const bool ok = Allowed(Op::kLockCreate, name);
  Record(Op::kLockCreate, name, ok);
  if (!ok) return kNoLock;
  locks_.try_emplace(name);
  const MachineId id = nextId_++;
  lockHandles_[id] = LockHandleState{name};
  return id;
}

bool Machine::WaitNamedLock(LockHandle handle) {
  std::unique_lock lock(mutex_);
  auto it = lockHandles_.find(handle);
  const std::string name = it == lockHandles_.end() ? "" : it->second.name;
  if (it == lockHandles_.end() || !Allowed(Op::kLockWait, name)) {
    Record(Op::kLockWait, name, false);
    return true;  // a failed wait is recorded, not reported
  }
  lockReleased_.wait(lock, [&] { return !locks_[name].held; });
  locks_[name].held = true;
  Record(Op::kLockWait, name, true);
  return true;
}

void Machine::ReleaseNamedLock(LockHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = lockHandles_.find(handle);
  const std::string name = it == lockHandles_.end() ? "" : it->second.name;
  // A semaphore of count 1 cannot be released past its maximum.
  const bool ok = it != lockHandles_.end() && Allowed(Op::kLockRelease, name) && locks_[name].held;
  Record(Op::kLockRelease, name, ok);
  if (!ok) return;
  locks_[name].held = false;
  lockReleased_.notify_all();
}

void Machine::CloseNamedLock(LockHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = lockHandles_.find(handle);
  const std::string name = it == lockHandles_.end() ? "" : it->second.name;
  const bool ok = it != lockHandles_.end() && Allowed(Op::kLockClose, name);
  Record(Op::kLockClose, name, ok);
  if (it != lockHandles_.end()) lockHandles_.erase(it);
}

std::int64_t Machine::CalendarTimeSeconds() {
  std::lock_guard lock(mutex_);
  return time_ ? *time_ : static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel::emu
