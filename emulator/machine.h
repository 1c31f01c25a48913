// The machine around the emulated keys: HID devices, drives, the registry's list of HID
// interfaces and the named locks, with a record of every operation and the means to make any
// of them fail.
//
// MachineApi is the narrow face the emulated platform talks to. Machine implements it in
// process; the daemon serves the same Machine over a socket and its client implements the same
// interface, so the platform above cannot tell the two apart.
//
// Devices are named in the record as "hid0", "hid1", ... (in the order they were added) and
// drives by their designator ("E:"). A HID device is opened by its path; a drive by "\\.\E:".
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"

namespace quorbel::emu {

// An opened device, an interface set or a lock of the machine. 0 is never valid.
using MachineId = std::uint64_t;
inline constexpr MachineId kNoId = 0;

// Every operation the machine counts, records and can be made to fail.
enum class Op : std::uint8_t {
  kOpen,
  kClose,
  kAttributes,
  kCaps,
  kSetFeature,
  kGetFeature,
  kScsi,
  kBindHid,
  kInterfaceSet,   // making the set of present HID interfaces
  kInterfacePath,  // one member's device path
  kRegistryOpen,
  kRegistrySubkey,
  kDriveList,
  kDriveType,
  kGeometry,
  kErrorMode,
  kLockCreate,
  kLockWait,
  kLockRelease,
  kLockClose,
};
const char* OpName(Op op);
std::optional<Op> OpFromName(std::string_view name);

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// One SCSI command as the device sees it.
struct ScsiRequest {
  Bytes cdb;                 // CdbLength bytes
  std::uint8_t dataIn = 0;   // 0: data to the device, 1: data from it
  std::uint32_t length = 0;  // DataTransferLength
  Bytes dataOut;             // the bytes handed over (data-out only)
};

struct ScsiReply {
  std::uint8_t status = kScsiGood;
  Bytes dataIn;  // at most the transfer length; fewer bytes than asked is a short transfer
};

class MachineApi {
 public:
  virtual ~MachineApi() = default;

  // --- devices ---
  virtual MachineId Open(const std::string& path) = 0;
  virtual void Close(MachineId device) = 0;
  virtual bool Attributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) = 0;
  virtual bool Caps(MachineId device, std::uint16_t* featureReportLength) = 0;
  // report[0] is the report ID.
  virtual bool SetFeature(MachineId device, const Bytes& report) = 0;
  // Reads `length` bytes; report[0] on the way in is the report ID asked for.
  virtual bool GetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                          Bytes* report) = 0;
  // False when the request itself failed; otherwise reply->status says how the device took it.
  virtual bool Scsi(MachineId device, const ScsiRequest& request, ScsiReply* reply) = 0;

  // --- HID walk ---
  virtual bool BindHid() = 0;
  // A snapshot of the present HID interfaces; kNoId when it cannot be made.
  virtual MachineId OpenInterfaceSet() = 0;
  virtual bool InterfacePath(MachineId set, std::uint32_t member, std::string* path) = 0;
  virtual void CloseInterfaceSet(MachineId set) = 0;

  // --- the registry's HID interface class key ---
  virtual bool RegistryOpen() = 0;
  // Subkey `index`'s name when it fits `capacity` characters, its NUL included.
  virtual bool RegistrySubkey(std::uint32_t index, std::size_t capacity, std::string* name) = 0;
  virtual void RegistryClose() = 0;

  // --- drives ---
  virtual std::vector<std::string> DriveList() = 0;  // designators in letter order
  virtual unsigned DriveType(const std::string& designator) = 0;
  virtual bool Geometry(const std::string& designator, std::uint32_t* sectorsPerCluster,
                        std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                        std::uint32_t* totalClusters) = 0;
  virtual unsigned SetErrorMode(unsigned mode) = 0;

  // --- named locks of count 1 ---
  virtual MachineId LockCreate(const std::string& name) = 0;
  virtual void LockWait(MachineId lock) = 0;
  virtual void LockRelease(MachineId lock) = 0;
  virtual void LockClose(MachineId lock) = 0;

  // --- time ---
  virtual std::int64_t Time() = 0;
};

// One operation as the machine saw it.
struct TrafficEntry {
  std::uint64_t seq = 0;
  std::string device;  // "hid0", "E:", the path that failed to open, a lock's name, or ""
  Op op = Op::kOpen;
  bool ok = false;
  Bytes toDevice;    // feature report or SCSI data handed over
  Bytes fromDevice;  // feature report or SCSI data handed back
  Bytes cdb;
  std::uint8_t dir = 0;             // SCSI direction
  std::uint32_t featureLength = 0;  // report length asked for, or SCSI transfer length
  std::uint8_t scsiStatus = 0;
};

// The 36-byte INQUIRY answer of a key disk.
std::array<std::uint8_t, 36> KeyDiskInquiry();

inline constexpr std::uint16_t kKeyVendor = 0x3689;
inline constexpr std::uint16_t kKeyProduct = 0x3689;
// The factory key's FeatureReportByteLength: its capacity (245) carries every command.
inline constexpr std::uint16_t kFactoryFeatureReportLength = 250;

struct HidDeviceSpec {
  std::string path;  // empty: a Windows-like interface path is made up
  std::uint16_t vendor = kKeyVendor;
  std::uint16_t product = kKeyProduct;
  std::uint16_t featureReportLength = kFactoryFeatureReportLength;
  int key = -1;  // the key behind it, or -1 for a device that is no key
};

struct DriveSpec {
  char letter = 'E';
  unsigned type = 2;  // removable
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t freeClusters = 300;
  std::uint32_t totalClusters = 344;
  std::array<std::uint8_t, 36> inquiry = KeyDiskInquiry();
  int key = -1;  // the key behind the disk, or -1
};

class Machine : public MachineApi {
 public:
  static constexpr int kAlways = -1;

  struct Key {
    explicit Key(const KeyState& s) : state(s), firmware(state) {}
    KeyState state;
    Firmware firmware;
  };

  struct HidDevice {
    std::string name;
    HidDeviceSpec spec;
    bool present = true;
    bool exclusive = false;  // held open exclusively by another program
  };

  struct Drive {
    std::string designator;
    DriveSpec spec;
    bool present = true;
  };

  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- building the machine ---
  int AddKey(const KeyState& state = KeyState::Factory());
  // Returns the device's index (its name is "hid<index>").
  int AddHidDevice(HidDeviceSpec spec);
  // A factory key with its HID face; returns the key's index.
  int AddFactoryKey();
  void AddDrive(DriveSpec spec);
  // The registry key of the HID interface class, with its subkey names in registry order.
  void SetRegistry(std::vector<std::string> subkeys);
  void RemoveRegistry();
  // Plugs the key's devices out and in again: its disk faces follow its HID-only mode.
  void Replug(int key);

  Key& key(int index);
  HidDevice& hid(int index);
  Drive& drive(char letter);
  std::size_t KeyCount() const;

  // --- faults and chosen answers ---
  // The next `times` operations `op` (on `device`, or any when empty) fail.
  void Fail(Op op, int times = 1, std::string device = {});
  void FailAlways(Op op, std::string device = {}) { Fail(op, kAlways, std::move(device)); }
  // As Fail, after `passing` such operations have gone through.
  void FailAfter(int passing, Op op, int times = 1, std::string device = {});
  // Command `code` sent to key `key` is answered with `answer` instead of by the firmware,
  // `times` times. Several choices for one code are used in the order given.
  void ChooseAnswer(int key, std::uint8_t code, Bytes answer, int times = kAlways);
  // The next `times` SCSI commands whose CDB byte 0 is `opcode` end with `status`.
  void ScsiStatusFor(std::uint8_t opcode, std::uint8_t status, int times = 1);
  // The next `times` SCSI commands whose CDB byte 0 is `opcode` deliver at most `bytes`.
  void ScsiShortData(std::uint8_t opcode, std::size_t bytes, int times = 1);
  void ClearFaults();
  // A fixed clock for Time(); the real clock when unset.
  void SetTime(std::optional<std::int64_t> seconds);

  // --- the record ---
  std::vector<TrafficEntry> Traffic() const;
  // Operations `op` (on `device`, or any when empty), failed ones included.
  std::size_t Count(Op op, std::string_view device = {}) const;
  void ClearTraffic();
  // Requests (the bytes after the slot or report ID, from the command code) that reached key
  // `key`'s firmware, in order.
  std::vector<Bytes> Commands(int key) const;

  // --- MachineApi ---
  MachineId Open(const std::string& path) override;
  void Close(MachineId device) override;
  bool Attributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool Caps(MachineId device, std::uint16_t* featureReportLength) override;
  bool SetFeature(MachineId device, const Bytes& report) override;
  bool GetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                  Bytes* report) override;
  bool Scsi(MachineId device, const ScsiRequest& request, ScsiReply* reply) override;
  bool BindHid() override;
  MachineId OpenInterfaceSet() override;
  bool InterfacePath(MachineId set, std::uint32_t member, std::string* path) override;
  void CloseInterfaceSet(MachineId set) override;
  bool RegistryOpen() override;
  bool RegistrySubkey(std::uint32_t index, std::size_t capacity, std::string* name) override;
  void RegistryClose() override;
  std::vector<std::string> DriveList() override;
  unsigned DriveType(const std::string& designator) override;
  bool Geometry(const std::string& designator, std::uint32_t* sectorsPerCluster,
                std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                std::uint32_t* totalClusters) override;
  unsigned SetErrorMode(unsigned mode) override;
  MachineId LockCreate(const std::string& name) override;
  void LockWait(MachineId lock) override;
  void LockRelease(MachineId lock) override;
  void LockClose(MachineId lock) override;
  std::int64_t Time() override;

 private:
  struct OpenDevice {
    int hid = -1;    // index into hids_, or
    char drive = 0;  // the drive letter
  };
  struct Fault {
    Op op;
    std::string device;
    int remaining;
    int passing = 0;
  };
  struct Choice {
    int key;
    std::uint8_t code;
    Bytes answer;
    int remaining;
  };
  struct ScsiQuirk {
    std::uint8_t opcode;
    std::optional<std::uint8_t> status;
    std::optional<std::size_t> limit;
    int remaining;
  };
  struct NamedLock {
    bool held = false;
  };
  struct LockHandleState {
    std::string name;
  };

  TrafficEntry& Record(Op op, const std::string& device, bool ok);
  bool Allowed(Op op, const std::string& device);
  // Hands the request to key `key`'s firmware, or to a chosen answer for its code.
  void Deliver(int key, std::span<const std::uint8_t> request);
  Bytes Answer(int key);
  bool ScsiToKey(int key, const ScsiRequest& request, ScsiReply* reply);
  std::string DeviceName(MachineId device) const;
  const OpenDevice* Find(MachineId device) const;
  Drive* FindDrive(const std::string& designator);

  mutable std::mutex mutex_;
  std::condition_variable lockReleased_;
  std::deque<Key> keys_;
  std::vector<HidDevice> hids_;
  std::map<char, Drive> drives_;
  std::optional<std::vector<std::string>> registry_;
  std::map<MachineId, OpenDevice> open_;
  std::map<MachineId, std::vector<std::string>> sets_;
  std::map<std::string, NamedLock> locks_;
  std::map<MachineId, LockHandleState> lockHandles_;
  std::vector<Fault> faults_;
  std::vector<Choice> choices_;
  std::vector<ScsiQuirk> quirks_;
  std::vector<TrafficEntry> traffic_;
  std::map<int, std::vector<Bytes>> commands_;
  std::optional<std::int64_t> time_;
  unsigned errorMode_ = 0;
  MachineId nextId_ = 1;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace quorbel::emu
