// SPDX-License-Identifier: BSD-2-Clause
// The HID faces of the machine: attributes, capabilities and feature reports of its HID
// devices, the walk over the present interfaces, and the registry's list of them.
#include <algorithm>

#include "emulator/machine_operation.h"

namespace quorbel::emu {

namespace {

// The HID route's report IDs: requests go out as 2, answers are read as 1.
constexpr std::uint8_t kRequestReportId = 2;
constexpr std::uint8_t kResponseReportId = 1;

}  // namespace

bool Machine::HidAttributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) {
  Operation op(*this, Op::kAttributes, device);
  const HidDevice* h = op.hid();
  if (!op.Require(h)) return false;
  *vendor = h->spec.vendor;
  *product = h->spec.product;
  return true;
}

bool Machine::HidFeatureReportLength(MachineId device, std::uint16_t* featureReportLength) {
  Operation op(*this, Op::kCaps, device);
  const HidDevice* h = op.hid();
  if (!op.Require(h)) return false;
  *featureReportLength = h->spec.featureReportLength;
  op.entry().featureLength = *featureReportLength;
  return true;
}

bool Machine::HidSetFeature(MachineId device, const Bytes& report) {
  Operation op(*this, Op::kSetFeature, device);
  const HidDevice* h = op.hid();
  // The device takes whole reports of its own ID only, as a HID device does.
  op.Require(h && report.size() >= h->spec.featureReportLength && !report.empty() &&
             report[0] == kRequestReportId);
  op.entry().toDevice = report;
  op.entry().featureLength = static_cast<std::uint32_t>(report.size());
  if (op.ok() && h && h->spec.key >= 0) {
    const std::size_t n = std::max<std::size_t>(h->spec.featureReportLength, 1);
    Deliver(h->spec.key, std::span(report).subspan(1, n - 1));
  }
  return op.ok();
}

bool Machine::HidGetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                            Bytes* report) {
  Operation op(*this, Op::kGetFeature, device);
  const HidDevice* h = op.hid();
  op.Require(h && length >= h->spec.featureReportLength && reportId == kResponseReportId);
  op.entry().featureLength = static_cast<std::uint32_t>(length);
  if (!op.ok()) return false;
  // The key's answer fills the report from byte 0, up to the device's report length.
  Bytes answer;
  if (h->spec.key >= 0) answer = Answer(h->spec.key, h->spec.featureReportLength);
  answer.resize(length, 0);
  *report = std::move(answer);
  op.entry().fromDevice = *report;
  return true;
}

// --- the walk -------------------------------------------------------------------------------

bool Machine::BindHid() {
  Operation op(*this, Op::kBindHid, std::string());
  return op.ok();
}

MachineId Machine::OpenHidInterfaceSet() {
  Operation op(*this, Op::kInterfaceSet, std::string());
  if (!op.ok()) return kNoId;
  std::vector<std::string> paths;
  for (const HidDevice& h : hids_) {
    if (h.present) paths.push_back(h.spec.path);
  }
  const MachineId id = nextId_++;
  sets_[id] = std::move(paths);
  return id;
}

bool Machine::HidInterfacePath(MachineId set, std::uint32_t member, std::string* path) {
  Operation op(*this, Op::kInterfacePath, std::string());
  auto it = sets_.find(set);
  if (!op.Require(it != sets_.end() && member < it->second.size())) return false;
  *path = it->second[member];
  return true;
}

void Machine::CloseHidInterfaceSet(MachineId set) {
  std::lock_guard lock(mutex_);
  sets_.erase(set);
}

// --- the registry's HID interface class key -------------------------------------------------

bool Machine::OpenHidClassRegistryKey() {
  Operation op(*this, Op::kRegistryOpen, std::string());
  return op.Require(registry_.has_value());
}

bool Machine::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity, std::string* name) {
  Operation op(*this, Op::kRegistrySubkey, std::string());
  if (!op.Require(registry_ && index < registry_->size() &&
                  (*registry_)[index].size() + 1 <= capacity)) {
    return false;
  }
  *name = (*registry_)[index];
  return true;
}

void Machine::CloseHidClassRegistryKey() {}

}  // namespace quorbel::emu
