// SPDX-License-Identifier: BSD-2-Clause
// Allocation failures inside the exports. This binary replaces operator new (and OpenSSL's
// allocator) with a countdown that fails exactly the Nth allocation of one export call; each
// export runs with N = 0, 1, 2, ... until a call completes without reaching its Nth. Every
// run must return (nothing thrown across the interface), with a code of its export's rule,
// the outputs as the export promises for a failure, no device left open, no transfer buffer
// left allocated, every hold of the lock whole, and the next call succeeding.
//
// The key is the emulator in process, behind a platform that shields the emulator's own
// allocations from the countdown (they stand for the key and the operating system) and
// instead counts each platform operation that allocates on a real system (opening a device,
// walking the HID interfaces, making a named lock...) as one allocation that may fail.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "access/hid_binding_testing.h"
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "quorbel.h"

namespace {

// --- the countdown -----------------------------------------------------------------------------

long g_countdown = -1;  // allocations to let through before failing one; -1: disarmed
bool g_failedOne = false;
thread_local int t_shielded = 0;

bool FailThisAllocation() {
  if (g_countdown < 0 || t_shielded > 0) return false;
  if (g_countdown-- > 0) return false;
  g_failedOne = true;  // only the Nth fails: the code goes on with the rest
  return true;
}

void Arm(long n) {
  g_failedOne = false;
  g_countdown = n;
}

// Whether the Nth allocation was reached (and failed).
bool Disarm() {
  g_countdown = -1;
  return g_failedOne;
}

struct Shield {
  Shield() { ++t_shielded; }
  ~Shield() { --t_shielded; }
};

void* Allocate(std::size_t size) {
  if (FailThisAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (FailThisAllocation()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* OpensslMalloc(std::size_t size, const char*, int) {
  return FailThisAllocation() ? nullptr : std::malloc(size);
}
void* OpensslRealloc(void* p, std::size_t size, const char*, int) {
  return FailThisAllocation() ? nullptr : std::realloc(p, size);
}
void OpensslFree(void* p, const char*, int) {
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace quorbel::test {
namespace {

namespace emu = quorbel::emu;

template <typename F>
auto Shielded(F&& f) {
  Shield shield;
  return f();
}

// A platform operation that allocates on a real system, failing as its allocation would.
template <typename F>
auto Allocating(F&& f) {
  if (FailThisAllocation()) throw std::bad_alloc();
  return Shielded(f);
}

// The emulated platform with the emulator's allocations shielded, and the operations that
// allocate on a real platform counted as allocations that may fail (before anything is done,
// so that a failed one has changed nothing). Closing and releasing never allocate.
class ShieldedPlatform : public Platform {
 public:
  explicit ShieldedPlatform(Platform& inner) : inner_(inner) {}

  DeviceHandle OpenDevice(const char* path) override {
    return Allocating([&] { return inner_.OpenDevice(path); });
  }
  void CloseDevice(DeviceHandle device) override {
    Shielded([&] { inner_.CloseDevice(device); });
  }
  bool HidAttributes(DeviceHandle device, std::uint16_t* vendor, std::uint16_t* product) override {
    return Allocating([&] { return inner_.HidAttributes(device, vendor, product); });
  }
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override {
    return Allocating([&] { return inner_.HidFeatureReportLength(device, length); });
  }
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override {
    return Shielded([&] { return inner_.HidSetFeature(device, report, length); });
  }
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override {
    return Shielded([&] { return inner_.HidGetFeature(device, report, length); });
  }
  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override {
    return Shielded([&] { return inner_.ScsiPassThrough(device, record); });
  }
  void* AllocateTransferBuffer(std::size_t length) override {
    if (FailThisAllocation()) return nullptr;  // as GlobalAlloc reports it
    return Shielded([&] { return inner_.AllocateTransferBuffer(length); });
  }
  void FreeTransferBuffer(void* buffer) override {
    Shielded([&] { inner_.FreeTransferBuffer(buffer); });
  }
  bool BindHid() override {
    return Allocating([&] { return inner_.BindHid(); });
  }
  InterfaceSet OpenHidInterfaceSet() override {
    return Allocating([&] { return inner_.OpenHidInterfaceSet(); });
  }
  bool HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) override {
    return Allocating([&] { return inner_.HidInterfacePath(set, member, path); });
  }
  void CloseHidInterfaceSet(InterfaceSet set) override {
    Shielded([&] { inner_.CloseHidInterfaceSet(set); });
  }
  bool OpenHidClassRegistryKey() override {
    return Allocating([&] { return inner_.OpenHidClassRegistryKey(); });
  }
  bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                              std::string* name) override {
    return Allocating([&] { return inner_.HidClassRegistrySubkey(index, capacity, name); });
  }
  void CloseHidClassRegistryKey() override {
    Shielded([&] { inner_.CloseHidClassRegistryKey(); });
  }
  std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) override {
    return Allocating([&] { return inner_.LogicalDriveStrings(buffer, size); });
  }
  unsigned GetDriveType(const char* designator) override {
    return Allocating([&] { return inner_.GetDriveType(designator); });
  }
  unsigned SetErrorMode(unsigned mode) override {
    return Shielded([&] { return inner_.SetErrorMode(mode); });
  }
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override {
    return Allocating([&] { return inner_.GetDiskGeometry(designator, geometry); });
  }
  LockHandle CreateNamedLock(const char* name) override {
    return Allocating([&] { return inner_.CreateNamedLock(name); });
  }
  bool WaitNamedLock(LockHandle lock) override {
    return Shielded([&] { return inner_.WaitNamedLock(lock); });
  }
  void ReleaseNamedLock(LockHandle lock) override {
    Shielded([&] { inner_.ReleaseNamedLock(lock); });
  }
  void CloseNamedLock(LockHandle lock) override {
    Shielded([&] { inner_.CloseNamedLock(lock); });
  }
  std::int64_t CalendarTimeSeconds() override {
    return Shielded([&] { return inner_.CalendarTimeSeconds(); });
  }

 private:
  Platform& inner_;
};

// A fresh machine with the factory key behind hid0 and its disk at E:, installed as the
// process's platform while it lives.
class Rig {
 public:
  Rig() : emulated_(machine_), shielded_(emulated_) {
    machine_.AddFactoryKey();
    emu::DriveSpec disk;
    disk.key = 0;
    machine_.AddDrive(disk);
    ResetHidBindingForTesting();
    previous_ = SetPlatformOverride(&shielded_);
  }
  ~Rig() {
    SetPlatformOverride(previous_);
    ResetHidBindingForTesting();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Every hold of lock `name` ran create, wait, release and close.
  bool HoldsWhole(const std::string& name) const {
    constexpr emu::Op kHold[] = {emu::Op::kLockCreate, emu::Op::kLockWait, emu::Op::kLockRelease,
                                 emu::Op::kLockClose};
    std::size_t step = 0;
    for (const emu::TrafficEntry& e : machine_.Traffic()) {
      const bool lockOp = e.op == emu::Op::kLockCreate || e.op == emu::Op::kLockWait ||
                          e.op == emu::Op::kLockRelease || e.op == emu::Op::kLockClose;
      if (!lockOp || e.device != name) continue;
      if (e.op != kHold[step] || !e.ok) return false;
      step = (step + 1) % std::size(kHold);
    }
    return step == 0;
  }

  long OpenDevices() const {
    long open = 0;
    for (const emu::TrafficEntry& e : machine_.Traffic()) {
      if (e.op == emu::Op::kOpen && e.ok) ++open;
      if (e.op == emu::Op::kClose) --open;
    }
    return open;
  }

  std::size_t OutstandingTransferBuffers() const { return emulated_.OutstandingTransferBuffers(); }

 private:
  emu::Machine machine_;
  EmulatedPlatform emulated_;
  ShieldedPlatform shielded_;
  Platform* previous_;
};

// --- the exports ------------------------------------------------------------------------------

constexpr char kHid[] = "";
constexpr char kDisk[] = "\\\\.\\E:";
constexpr char kPassword[] = "FFFFFFFF";
constexpr char kCipherKey[] = "0123456789ABCDEFFEDCBA9876543210";
constexpr char kSignerId[] = "1234567812345678";
constexpr char kText20[] = "twenty characters...";
constexpr std::uint8_t kGuard = 0xA5;
const unsigned char kPin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                '0', '0', '0', '0', '0', '0', '0', '0'};
const unsigned char kBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};

using Arena = std::array<std::uint8_t, 1024>;

template <typename T>
T* At(Arena& arena, std::size_t offset) {
  return reinterpret_cast<T*>(arena.data() + offset);
}

// An output a failed call clears; every other byte of the arena keeps the caller's.
struct Output {
  std::size_t offset;
  std::size_t size;
  // The failure codes with which it is cleared; with the others it is left as it was.
  std::function<bool(int rc)> clearedBy = [](int) { return true; };
};

bool NotAuthentic(int rc) {
  return rc == RC_SM2_C3;
}

struct AllocCase {
  const char* name;
  std::function<int(Arena&)> call;
  std::vector<Output> outputs;
  std::vector<int> failureCodes;
  int success = RC_OK;                 // the result of a call that no failure reached
  std::function<void()> prepare = {};  // run under the rig before the countdown
};

void PrintTo(const AllocCase& c, std::ostream* os) {
  *os << c.name;
}

// A key pair on the factory key, so that signing works.
void GenerateKeyPair() {
  char d[65], x[65], y[65];
  ASSERT_EQ(YT_GenKeyPair(d, x, y, kHid), RC_OK);
}

const std::vector<int> kKey = {RC_NO_MEMORY};
const std::vector<int> kKeyOrWorkBuffer = {RC_NO_MEMORY, RC_SM2_ALLOC};
// On the key disk route a transfer buffer that cannot be had fails the exchange.
const std::vector<int> kKeyDisk = {RC_NO_MEMORY, RC_SEND_FAILED};

std::vector<AllocCase> KeyCases() {
  return {
      {"FindPort", [](Arena& a) { return FindPort(0, At<char>(a, 0)); }, {{0, 8}}, kKey},
      {"FindU", [](Arena& a) { return FindU(0, At<char>(a, 0)); }, {{0, 8}}, kKey},
      {"IsUReadOnly", [](Arena& a) { return IsUReadOnly(At<int>(a, 0), "E:"); }, {}, kKey},
      {"NT_GetIDVersion", [](Arena& a) { return NT_GetIDVersion(At<int>(a, 0), kHid); }, {}, kKey},
      {"GetID_disk",
       [](Arena& a) { return GetID(At<int>(a, 0), At<int>(a, 8), kDisk); },
       {},
       kKeyDisk},
      {"GetChipID", [](Arena& a) { return GetChipID(At<char>(a, 0), kHid); }, {{0, 33}}, kKey},
      {"ReSet", [](Arena&) { return ReSet(kHid); }, {}, kKey},
      {"YRead",
       [](Arena& a) { return YRead(a.data(), 0, 8, kPassword, kPassword, kHid); },
       {},
       kKey},
      {"YWriteString",
       [](Arena&) { return YWriteString(kText20, 0, kPassword, kPassword, kHid); },
       {},
       kKey},
      {"SetWritePassword",
       [](Arena&) { return SetWritePassword(kPassword, kPassword, kPassword, kPassword, kHid); },
       {},
       kKey},
      {"sWriteEx", [](Arena& a) { return sWriteEx(7, At<int>(a, 0), kHid); }, {}, kKey},
      {"SetCal_2_disk", [](Arena&) { return SetCal_2(kCipherKey, kDisk); }, {}, kKeyDisk},
      {"Cal", [](Arena& a) { return Cal(kBlock, a.data(), kHid); }, {}, kKey},
      {"EncString", [](Arena& a) { return EncString(kText20, At<char>(a, 0), kHid); }, {}, kKey},
      {"SetHidOnly", [](Arena&) { return SetHidOnly(0, kHid); }, {}, kKey},
      {"YT_GenKeyPair",
       [](Arena& a) {
         return YT_GenKeyPair(At<char>(a, 0), At<char>(a, 100), At<char>(a, 200), kHid);
       },
       {{0, 65}, {100, 65}, {200, 65}},
       kKey},
      {"Get_SM2_PubKey",
       [](Arena& a) { return Get_SM2_PubKey(At<char>(a, 0), At<char>(a, 100), &a[200], kHid); },
       {{0, 65}, {100, 65}},
       kKey,
       RC_OK,
       GenerateKeyPair},
      {"YtSign",
       [](Arena& a) { return YtSign("message", At<char>(a, 0), kPin, kHid); },
       {{0, 129}},
       kKey,
       RC_OK,
       GenerateKeyPair},
      {"SM2_EncBuf",
       [](Arena& a) {
         return SM2_EncBuf(reinterpret_cast<const unsigned char*>(kText20), a.data(), 21, kHid);
       },
       {},
       kKey,
       RC_OK,
       GenerateKeyPair},
      {"SM2_EncString",
       [](Arena& a) { return SM2_EncString(kText20, At<char>(a, 0), kHid); },
       {{0, 2 * (21 + 97) + 1}},
       kKeyOrWorkBuffer,
       RC_OK,
       GenerateKeyPair},
  };
}

// A key pair, a signature and ciphertexts made once on the host, with allocations working.
struct HostMaterial {
  char d[65] = {}, x[65] = {}, y[65] = {};
  char signature[129] = {};
  unsigned char cipher[21 + 97] = {};
  std::string cipherText;
};

const HostMaterial& Host() {
  static const HostMaterial material = [] {
    HostMaterial m;
    EXPECT_EQ(IniSM2(), RC_OK);
    EXPECT_EQ(SM2GenKeyBySoft(m.d, m.x, m.y), RC_OK);
    EXPECT_EQ(SM2Sign(kSignerId, kText20, nullptr, m.signature, m.d), RC_OK);
    EXPECT_EQ(SM2Enc(reinterpret_cast<const unsigned char*>(kText20), 21, m.cipher, m.x, m.y),
              RC_OK);
    std::vector<char> text(2 * (21 + 97) + 1);
    EXPECT_EQ(SM2EncString(kText20, text.data(), m.x, m.y), RC_OK);
    m.cipherText = text.data();
    ReleaseSM2();
    return m;
  }();
  return material;
}

void SetUpDomain() {
  ASSERT_EQ(IniSM2(), RC_OK);
}

// The host SM2 exports' allocations are OpenSSL's: a failed one shows to the library as a
// failed big-number or point operation, so the result is one of the export's documented codes.
std::vector<AllocCase> HostCases() {
  using V = std::vector<int>;
  const V sign = {RC_SM2_NUMBER,    RC_SM2_ALLOC, RC_SM2_MULTIPLY, RC_SM2_AFFINE,
                  RC_SM2_KEY_CHECK, RC_SM2_SIGN,  RC_SM2_GROUP};
  const V verify = {RC_SM2_ALLOC, RC_SM2_NUMBER, RC_SM2_GROUP, RC_SM2_KEY_CHECK, RC_SM2_VERIFY};
  // Encryption reads the key's texts without allocating: a failure inside it is the
  // allocation's code, or the ephemeral key's when OpenSSL's generator cannot allocate.
  const V encrypt = {RC_SM2_ALLOC, RC_SM2_KEYGEN};
  const V decrypt = {RC_SM2_NUMBER, RC_SM2_ALLOC, RC_SM2_MULTIPLY, RC_SM2_AFFINE, RC_SM2_C3};
  const V generate = {RC_SM2_GROUP, RC_SM2_ALLOC, RC_SM2_KEYGEN, RC_SM2_KEY_CHECK, RC_SM2_AFFINE};
  const V domain = {RC_SM2_ALLOC,      RC_SM2_GROUP_NEW, RC_SM2_NUMBER,     RC_SM2_CURVE,
                    RC_SM2_POINT_NEW,  RC_SM2_GENERATOR, RC_SM2_AFFINE,     RC_SM2_GENERATOR_Y,
                    RC_SM2_FIELD_BITS, RC_SM2_ORDER,     RC_SM2_PRECOMPUTE, RC_SM2_MULTIPLY,
                    RC_SM2_ORDER_CHECK};
  return {
      // A failed build leaves no domain; the next one succeeds.
      {"IniSM2", [](Arena&) { return IniSM2(); }, {}, domain},
      {"SM2GenKeyBySoft",
       [](Arena& a) { return SM2GenKeyBySoft(At<char>(a, 0), At<char>(a, 100), At<char>(a, 200)); },
       {},
       generate,
       RC_OK,
       SetUpDomain},
      {"SM2Sign",
       [](Arena& a) { return SM2Sign(kSignerId, kText20, nullptr, At<char>(a, 0), Host().d); },
       {},
       sign,
       RC_OK,
       SetUpDomain},
      {"SM2Verfiy",
       [](Arena&) { return SM2Verfiy(kSignerId, kText20, Host().x, Host().y, Host().signature); },
       {},
       verify,
       RC_OK,
       SetUpDomain},
      {"SM2Enc",
       [](Arena& a) {
         return SM2Enc(reinterpret_cast<const unsigned char*>(kText20), 21, a.data(), Host().x,
                       Host().y);
       },
       {},
       encrypt,
       RC_OK,
       SetUpDomain},
      {"SM2Dec",
       [](Arena& a) { return SM2Dec(Host().cipher, 21 + 97, a.data(), Host().d); },
       {{0, 21, NotAuthentic}},
       decrypt,
       RC_OK,
       SetUpDomain},
      {"SM2EncString",
       [](Arena& a) { return SM2EncString(kText20, At<char>(a, 0), Host().x, Host().y); },
       {{0, 2 * (21 + 97) + 1}},
       encrypt,
       RC_OK,
       SetUpDomain},
      {"SM2DecString",
       [](Arena& a) {
         // Copies on the stack: nothing of the test's own may allocate while armed.
         char text[2 * (21 + 97) + 1], key[65];
         std::strcpy(text, Host().cipherText.c_str());
         std::strcpy(key, Host().d);
         return SM2DecString(text, At<char>(a, 0), key);
       },
       {},
       decrypt,
       RC_OK,
       SetUpDomain},
  };
}

// Runs `c` with the Nth allocation failing, for N from 0 until a run reaches no Nth.
void RunCountdown(const AllocCase& c, long limit) {
  for (long n = 0;; ++n) {
    ASSERT_LT(n, limit) << "still allocating after " << limit << " allocations";
    SCOPED_TRACE("allocation " + std::to_string(n));
    Rig rig;
    if (c.prepare) c.prepare();
    Arena arena;
    arena.fill(kGuard);
    Arm(n);
    const int rc = c.call(arena);
    const bool failed = Disarm();

    EXPECT_EQ(rig.OpenDevices(), 0);
    EXPECT_EQ(rig.OutstandingTransferBuffers(), 0u);
    EXPECT_TRUE(rig.HoldsWhole("hxvbrqa_lk"));
    EXPECT_TRUE(rig.HoldsWhole("ex_sim"));
    if (!failed) {
      EXPECT_EQ(rc, c.success);
      return;
    }
    if (rc != c.success) {
      EXPECT_NE(std::find(c.failureCodes.begin(), c.failureCodes.end(), rc), c.failureCodes.end())
          << "result " << rc;
      std::vector<bool> declared(arena.size(), false);
      for (const Output& o : c.outputs) {
        if (!o.clearedBy(rc)) continue;
        for (std::size_t i = o.offset; i < o.offset + o.size; ++i) {
          declared[i] = true;
          EXPECT_EQ(arena[i], 0) << "byte " << i << " not cleared";
        }
      }
      for (std::size_t i = 0; i < arena.size(); ++i) {
        if (!declared[i]) {
          EXPECT_EQ(arena[i], kGuard) << "byte " << i << " written";
        }
      }
    }
    // The lock is free and the key as reachable as before: the same call succeeds.
    arena.fill(kGuard);
    EXPECT_EQ(c.call(arena), c.success);
    if (testing::Test::HasFailure()) return;
  }
}

class KeyExportAllocTest : public testing::TestWithParam<AllocCase> {};

TEST_P(KeyExportAllocTest, EveryAllocationFailingInTurnGivesItsCode) {
  RunCountdown(GetParam(), 200);
}

INSTANTIATE_TEST_SUITE_P(Exports, KeyExportAllocTest, testing::ValuesIn(KeyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class HostSm2AllocTest : public testing::TestWithParam<AllocCase> {
 protected:
  void SetUp() override { Host(); }
  void TearDown() override { ReleaseSM2(); }
};

TEST_P(HostSm2AllocTest, EveryAllocationFailingInTurnGivesADocumentedCode) {
  RunCountdown(GetParam(), 20000);
}

INSTANTIATE_TEST_SUITE_P(Exports, HostSm2AllocTest, testing::ValuesIn(HostCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorbel::test

int main(int argc, char** argv) {
  // Before anything makes OpenSSL allocate, or the allocator cannot be changed.
  if (!CRYPTO_set_mem_functions(OpensslMalloc, OpensslRealloc, OpensslFree)) return 2;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
