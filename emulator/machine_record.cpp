// SPDX-License-Identifier: BSD-2-Clause
// The fault plans, the chosen answers and the record of every operation.
#include <algorithm>

#include "emulator/machine_operation.h"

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

// --- the opening ----------------------------------------------------------------------------

Machine::Operation::Operation(Machine& machine, Op op) : machine_(machine), lock_(machine.mutex_) {
  entry_.op = op;
}

Machine::Operation::Operation(Machine& machine, Op op, MachineId device) : Operation(machine, op) {
  device_ = machine_.Find(device);
  Begin(machine_.DeviceName(device));
}

Machine::Operation::Operation(Machine& machine, Op op, std::string device)
    : Operation(machine, op) {
  Begin(std::move(device));
}

void Machine::Operation::Begin(std::string device, bool consult) {
  entry_.device = std::move(device);
  entry_.ok = !consult || machine_.Allowed(entry_.op, entry_.device);
}

Machine::Operation::~Operation() {
  entry_.seq = machine_.nextSeq_++;
  machine_.traffic_.push_back(std::move(entry_));
}

Machine::HidDevice* Machine::Operation::hid() const {
  if (!device_ || device_->hid < 0) return nullptr;
  HidDevice& h = machine_.hids_[device_->hid];
  return h.present ? &h : nullptr;
}

Machine::Drive* Machine::Operation::drive() const {
  if (!device_ || device_->hid >= 0) return nullptr;
  auto it = machine_.drives_.find(device_->drive);
  return it != machine_.drives_.end() && it->second.present ? &it->second : nullptr;
}

// --- faults and chosen answers ----------------------------------------------------------------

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

Bytes Machine::Answer(int key, std::size_t length) {
  Bytes answer = keys_.at(key).firmware.Deliver();
  answer.resize(length, 0);
  return answer;
}

void Machine::ApplyQuirks(std::uint8_t opcode, ScsiReply* reply) {
  for (auto it = quirks_.begin(); it != quirks_.end(); ++it) {
    if (it->opcode != opcode || it->remaining == 0) continue;
    if (it->status) reply->status = *it->status;
    if (it->limit && reply->dataIn.size() > *it->limit) reply->dataIn.resize(*it->limit);
    if (it->remaining > 0 && --it->remaining == 0) quirks_.erase(it);
    return;
  }
}

// --- the record -------------------------------------------------------------------------------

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

}  // namespace quorbel::emu
