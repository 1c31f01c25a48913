// SPDX-License-Identifier: BSD-2-Clause
// Every export that reaches a key, against every fault the platform can show: the result code,
// what happens to the caller's outputs, the named lock and the devices and buffers the call
// took.
//
// Each export is called with its outputs inside one arena filled with a guard byte. After the
// call, bytes outside the outputs the export declares are still the guard byte (nothing written
// past a buffer), outputs are untouched or cleared as the export promises, every hold of the
// lock ran create, wait, release, close, every opened device was closed and every SCSI
// transfer buffer was freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access/hid_binding_testing.h"
#include "emulator/key_state.h"
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel::test {
namespace {

namespace emu = quorbel::emu;

constexpr char kHidRoute[] = "";
constexpr char kDiskRoute[] = "\\\\.\\E:";
constexpr char kPassword[] = "FFFFFFFF";
// The guard is neither 0, which a cleared output holds, nor 0x20, the filler of the chosen
// answers. A check can therefore tell an output that was cleared from one that was not touched.
constexpr std::uint8_t kGuard = 0xA5;
// The outputs declared in Cases() end at byte 394 at the latest, the ciphertext of SM2_EncBuf. The
// thousands of guard bytes behind them catch a write that runs past its buffer.
constexpr std::size_t kArenaSize = 4096;

// A fresh machine with the factory key behind hid0 and its disk at E:, installed as the
// process's platform while it lives.
class Rig : public quorbel::test::EmulatedKey {
 public:
  Rig() { AddKeyDisk(); }
};

// What a key pair, a ciphertext and a signature of the factory key look like, made once.
struct KeyMaterial {
  // Taken after the three calls that fill the other members. Run and the Secrets test copy it into
  // their own keys, so the ciphertexts below meet the key state they were made with.
  emu::KeyState state;
  char privateKey[65] = {};
  char x[65] = {};
  char y[65] = {};
  // Each piece grows by 97 bytes, so 200 bytes in two pieces take 200 + 2 * 97 = 394.
  std::array<std::uint8_t, 394> cipher{};  // 200 bytes in two pieces
  std::string cipherText;                  // 20 characters and the NUL in one piece
};

// The pattern runs 1, 8, 15 and so on, modulo 256. Since 7 is odd, no value occurs twice within
// 200 bytes, so the two pieces that SM2_EncBuf sends have different contents.
const std::array<std::uint8_t, 200>& Plain() {
  static const std::array<std::uint8_t, 200> plain = [] {
    std::array<std::uint8_t, 200> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return p;
  }();
  return plain;
}

// Exactly 20 characters, 21 bytes with the NUL. The sizes 43, 2 * (21 + 97) + 1 and 24 in the
// cases are derived from this length, so changing the text means changing them too.
constexpr char kText20[] = "twenty characters...";

// Built on the first call and then shared for the rest of the process. That first call can come
// from Run, which already has a Rig of its own: the Rig in here is created and destroyed inside
// the outer one, and the outer one must be the platform again when this returns. A failed EXPECT
// is reported in whichever test made the first call.
const KeyMaterial& Material() {
  static const KeyMaterial material = [] {
    KeyMaterial m;
    Rig rig;
    EXPECT_EQ(YT_GenKeyPair(m.privateKey, m.x, m.y, kHidRoute), RC_OK);
    EXPECT_EQ(SM2_EncBuf(Plain().data(), m.cipher.data(), 200, kHidRoute), RC_OK);
    // Two characters for each byte of the single piece plus the NUL: 2 * (21 + 97) + 1 = 237.
    std::vector<char> text(2 * (21 + 97) + 1);
    EXPECT_EQ(SM2_EncString(kText20, text.data(), kHidRoute), RC_OK);
    m.cipherText = text.data();
    // Copied before the local Rig goes away, because the machine that owns this key ends with it.
    m.state = rig.machine().key(0).state;
    return m;
  }();
  return material;
}

// --- the exports ------------------------------------------------------------------------------

enum class OnFailure {
  kUntouched,  // the output keeps what the caller had in it
  kCleared,    // the output is all zero bytes
  kPieces,     // pieces before the failing exchange stay written: untouched when it is the first
};

// Offset and size must match where the `call` of the same case places its pointers. Run uses them
// twice: to judge the output after a failure, and to decide which arena bytes may change at all.
struct Output {
  std::size_t offset;  // into the arena
  std::size_t size;
  OnFailure onFailure;
  // Result codes with which the output is written all the same (the key answered).
  std::vector<int> writtenAnyway = {};
};

// One refusal the export checks: command `code` answered with `answer` gives `rc`.
struct Refusal {
  // The tests arm this answer on key 0 of a fresh machine, one refusal per call, so two refusals
  // of a case cannot mask each other.
  std::uint8_t code;
  emu::Bytes answer;
  int rc;
};

// The table fills this aggregate by position. A new field belongs at the end with a default value.
// Put in the middle, it would shift the values behind it, and neighbours such as the two counts or
// the two flags would still compile when swapped.
struct ExportCase {
  const char* name;
  std::function<int(std::uint8_t* arena, const char* keyPath)> call;
  std::vector<Output> outputs;
  // The empty-answer fault arms each of these codes, so a code left out would get its normal
  // answer. The list is empty for sRead, which sends no request.
  std::vector<std::uint8_t> codes;  // command codes the export sends
  // Together with `receives` this decides which faults can strike. A fault on the second send
  // counts only when this is above 1. Over the disk both kinds travel as pass-through calls, so
  // there the sum of the two matters.
  int sends;                        // exchanges with a request
  int receives;                     // exchanges with a response
  bool overDisk = true;             // whether the export works over the key disk route
  bool capacityFirst = false;       // asks the report capacity before its lock
  // The lock that must show at least one whole hold. For "ex_sim" Run also looks at the key lock,
  // and for the key lock it demands that "ex_sim" was not used.
  const char* lock = "hxvbrqa_lk";
  // Where a refusal is a nonzero status, as for YWrite, an empty answer passes and gives 0. Where
  // a mark is required it gives the code of the check that comes first: YtSetPin reports
  // RC_STATUS_MARK but YtSign RC_PIN_REFUSED, although both know both codes. With nullopt the
  // empty-answer fault is skipped.
  std::optional<int> zeroAnswer = std::nullopt;  // the code for an answer of zero bytes
  std::vector<Refusal> refusals = {};
};

// googletest finds this by argument-dependent lookup when it prints the parameter of a test.
// Without it the output would be a dump of the object's bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

template <typename T>
T* At(std::uint8_t* arena, std::size_t offset) {
  // The offset counts bytes, not elements of T. The cases leave gaps between their outputs: GetID
  // puts its integers at 0 and 8, so with a four-byte int the bytes 4 to 7 stay guard bytes and
  // show an overrun of the first one.
  return reinterpret_cast<T*>(arena + offset);
}

const std::uint8_t kPin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                               '0', '0', '0', '0', '0', '0', '0', '0'};
const std::uint8_t kBlockIn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// 32 hexadecimal digits, that is 16 bytes, for which SetCal_2 and SetCal_New need two exchanges.
constexpr char kCipherKey[] = "0123456789ABCDEFFEDCBA9876543210";
// 300 characters exceed the capacity of 245, so YWriteString needs a second block for the
// remaining 55.
const std::string kLongText(300, 'q');
const std::array<std::uint8_t, 300> kMemoryBytes{};

// Builds an answer in which 0x20 stands everywhere except at the listed positions. In the answers
// made with it, 0x20 is the status that passes, so one changed byte isolates one check. Filled(66,
// {{1, 0x24}}) spoils only byte 1 and YtSign gives RC_PIN_REFUSED, while spoiling byte 0 gives
// RC_STATUS_MARK. Positions must be below `size`, as the index is not checked.
emu::Bytes Filled(std::size_t size,
                  std::initializer_list<std::pair<std::size_t, std::uint8_t>> at) {
  emu::Bytes b(size, 0x20);
  for (auto [i, v] : at) b[i] = v;
  return b;
}

std::vector<ExportCase> Cases() {
  using R = Refusal;
  // Large enough reads and writes to need two blocks at the factory key's capacity of 245.
  return {
      {.name = "NT_GetIDVersion",
       .call = [](auto* a, auto* p) { return NT_GetIDVersion(At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x01},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "NT_GetVersionEx",
       .call = [](auto* a, auto* p) { return NT_GetVersionEx(At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x05},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "GetID",
       .call = [](auto* a, auto* p) { return GetID(At<int>(a, 0), At<int>(a, 8), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched},
                   {8, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x02},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "GetChipID",
       .call = [](auto* a, auto* p) { return GetChipID(At<char>(a, 0), p); },
       .outputs = {{0, 33, OnFailure::kCleared}},
       .codes = {0x53},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x53, {0x21}, RC_STATUS_MARK}}},
      {.name = "ReSet",
       .call = [](auto*, auto* p) { return ReSet(p); },
       .outputs = {},
       .codes = {0x01, 0x20},
       .sends = 5,
       .receives = 5,
       .zeroAnswer = 0,
       .refusals = {R{0x20, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "YRead",
       .call = [](auto* a, auto* p) { return YRead(a, 0, 300, kPassword, kPassword, p); },
       .outputs = {{0, 300, OnFailure::kPieces}},
       .codes = {0x10},
       .sends = 2,
       .receives = 2,
       .overDisk = false,
       .capacityFirst = true,
       .zeroAnswer = 0,
       .refusals = {R{0x10, {0x01}, RC_READ_REFUSED}}},
      {.name = "YReadString",
       .call = [](auto* a,
                  auto* p) { return YReadString(At<char>(a, 0), 0, 300, kPassword, kPassword, p); },
       .outputs = {{0, 300, OnFailure::kPieces}},
       .codes = {0x10},
       .sends = 2,
       .receives = 2,
       .overDisk = false,
       .capacityFirst = true,
       .zeroAnswer = 0,
       .refusals = {R{0x10, {0xFF}, RC_READ_REFUSED}}},
      {.name = "YWrite",
       .call = [](auto*,
                  auto* p) { return YWrite(kMemoryBytes.data(), 0, 300, kPassword, kPassword, p); },
       .outputs = {},
       .codes = {0x11},
       .sends = 2,
       .receives = 2,
       .overDisk = false,
       .capacityFirst = true,
       .zeroAnswer = 0,
       .refusals = {R{0x11, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "YWriteString",
       .call = [](auto*,
                  auto* p) { return YWriteString(kLongText.c_str(), 0, kPassword, kPassword, p); },
       .outputs = {},
       .codes = {0x11},
       .sends = 2,
       .receives = 2,
       .overDisk = false,
       .capacityFirst = true,
       .zeroAnswer = 0,
       .refusals = {R{0x11, {0x80}, RC_COMMAND_REFUSED}}},
      {.name = "SetReadPassword",
       .call =
           [](auto*, auto* p) {
             return SetReadPassword(kPassword, kPassword, kPassword, kPassword, p);
           },
       .outputs = {},
       .codes = {0x11},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0,
       .refusals = {R{0x11, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "SetWritePassword",
       .call =
           [](auto*, auto* p) {
             return SetWritePassword(kPassword, kPassword, kPassword, kPassword, p);
           },
       .outputs = {},
       .codes = {0x11},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0,
       .refusals = {R{0x11, {0x01}, RC_COMMAND_REFUSED}}},
      // The register's answer travels without a request, so it has no answer to choose.
      {.name = "sRead",
       .call = [](auto* a, auto* p) { return sRead(At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {},
       .sends = 0,
       .receives = 1},
      {.name = "sWrite",
       .call = [](auto*, auto* p) { return sWrite(0x1234, p); },
       .outputs = {},
       .codes = {0x03},
       .sends = 1,
       .receives = 0},
      {.name = "sWrite_2",
       .call = [](auto*, auto* p) { return sWrite_2(0x1234, p); },
       .outputs = {},
       .codes = {0x04},
       .sends = 1,
       .receives = 0},
      {.name = "sWriteEx",
       .call = [](auto* a, auto* p) { return sWriteEx(7, At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x03},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "sWrite_2Ex",
       .call = [](auto* a, auto* p) { return sWrite_2Ex(7, At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x04},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "sWriteEx_New",
       .call = [](auto* a, auto* p) { return sWriteEx_New(7, At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x0A},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "sWrite_2Ex_New",
       .call = [](auto* a, auto* p) { return sWrite_2Ex_New(7, At<int>(a, 0), p); },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched}},
       .codes = {0x0B},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0},
      {.name = "SetCal_2",
       .call = [](auto*, auto* p) { return SetCal_2(kCipherKey, p); },
       .outputs = {},
       .codes = {0x09},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = 0,
       .refusals = {R{0x09, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "SetCal_New",
       .call = [](auto*, auto* p) { return SetCal_New(kCipherKey, p); },
       .outputs = {},
       .codes = {0x0D},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = 0,
       .refusals = {R{0x0D, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "Cal",
       .call = [](auto* a, auto* p) { return Cal(kBlockIn, a, p); },
       .outputs = {{0, 8, OnFailure::kUntouched, {RC_CIPHER_MARK}}},
       .codes = {0x08},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_CIPHER_MARK,
       .refusals = {R{0x08, emu::Bytes(9, 0x54), RC_CIPHER_MARK}}},
      {.name = "Cal_New",
       .call = [](auto* a, auto* p) { return Cal_New(kBlockIn, a, p); },
       .outputs = {{0, 8, OnFailure::kUntouched, {RC_CIPHER_MARK}}},
       .codes = {0x0C},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_CIPHER_MARK,
       .refusals = {R{0x0C, emu::Bytes(9, 0x00), RC_CIPHER_MARK}}},
      // 21 bytes with the NUL: two whole blocks, two holds.
      {.name = "EncString",
       .call = [](auto* a, auto* p) { return EncString(kText20, At<char>(a, 0), p); },
       .outputs = {{0, 43, OnFailure::kUntouched}},
       .codes = {0x08},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = RC_CIPHER_MARK,
       .refusals = {R{0x08, emu::Bytes(9, 0x54), RC_CIPHER_MARK}}},
      {.name = "EncString_New",
       .call = [](auto* a, auto* p) { return EncString_New(kText20, At<char>(a, 0), p); },
       .outputs = {{0, 43, OnFailure::kUntouched}},
       .codes = {0x0C},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = RC_CIPHER_MARK,
       .refusals = {R{0x0C, emu::Bytes(9, 0x56), RC_CIPHER_MARK}}},
      {.name = "SetHidOnly",
       .call = [](auto*, auto* p) { return SetHidOnly(0, p); },
       .outputs = {},
       .codes = {0x55},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0,
       .refusals = {R{0x55, {0x01}, RC_COMMAND_REFUSED}}},
      {.name = "SetUReadOnly",
       .call = [](auto*, auto* p) { return SetUReadOnly(p); },
       .outputs = {},
       .codes = {0x56},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = 0,
       .refusals = {R{0x56, {0x20}, RC_COMMAND_REFUSED}}},
      {.name = "YT_GenKeyPair",
       .call =
           [](auto* a, auto* p) {
             return YT_GenKeyPair(At<char>(a, 0), At<char>(a, 100), At<char>(a, 200), p);
           },
       .outputs = {{0, 65, OnFailure::kCleared},
                   {100, 65, OnFailure::kCleared},
                   {200, 65, OnFailure::kCleared}},
       .codes = {0x37},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_KEYGEN_REFUSED,
       .refusals = {R{0x37, Filled(98, {{0, 0x21}}), RC_KEYGEN_REFUSED}}},
      {.name = "Set_SM2_KeyPair",
       .call =
           [](auto*, auto* p) {
             const KeyMaterial& m = Material();
             return Set_SM2_KeyPair(m.privateKey, m.x, m.y, nullptr, p);
           },
       .outputs = {},
       .codes = {0x32},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x32, {0x00}, RC_STATUS_MARK}}},
      {.name = "Get_SM2_PubKey",
       .call = [](auto* a,
                  auto* p) { return Get_SM2_PubKey(At<char>(a, 0), At<char>(a, 100), a + 200, p); },
       .outputs = {{0, 65, OnFailure::kCleared},
                   {100, 65, OnFailure::kCleared},
                   {200, 80, OnFailure::kUntouched}},
       .codes = {0x33},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x33, Filled(146, {{0, 0x1F}}), RC_STATUS_MARK}}},
      // The new PIN is the current one, so that the key stays as it was.
      {.name = "YtSetPin",
       .call = [](auto*, auto* p) { return YtSetPin(kPin, kPin, p); },
       .outputs = {},
       .codes = {0x36},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x36, {0x00, 0x20}, RC_STATUS_MARK}, R{0x36, {0x20, 0x00}, RC_PIN_REFUSED}}},
      {.name = "YtSign",
       .call = [](auto* a, auto* p) { return YtSign("message", At<char>(a, 0), kPin, p); },
       .outputs = {{0, 129, OnFailure::kCleared}},
       .codes = {0x51},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_PIN_REFUSED,
       .refusals = {R{0x51, Filled(66, {{1, 0x24}}), RC_PIN_REFUSED},
                    R{0x51, Filled(66, {{0, 0x00}}), RC_STATUS_MARK}}},
      {.name = "YtSign_2",
       .call = [](auto* a, auto* p) { return YtSign_2("message", At<char>(a, 0), kPin, p); },
       .outputs = {{0, 129, OnFailure::kCleared}},
       .codes = {0x54},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_PIN_REFUSED,
       .refusals = {R{0x54, Filled(66, {{1, 0x00}}), RC_PIN_REFUSED},
                    R{0x54, Filled(66, {{0, 0x02}}), RC_STATUS_MARK}}},
      {.name = "YtVerfiy",
       .call =
           [](auto* a, auto* p) {
             const KeyMaterial& m = Material();
             return YtVerfiy("1234567812345678", "message", m.x, m.y, std::string(128, '1').c_str(),
                             At<int>(a, 0), p);
           },
       .outputs = {{0, sizeof(int), OnFailure::kUntouched, {RC_STATUS_MARK}}},
       .codes = {0x52},
       .sends = 1,
       .receives = 1,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x52, {0x00, 0x01}, RC_STATUS_MARK}}},
      {.name = "SM2_EncBuf",
       .call = [](auto* a, auto* p) { return SM2_EncBuf(Plain().data(), a, 200, p); },
       .outputs = {{0, 394, OnFailure::kPieces}},
       .codes = {0x34},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x34, Filled(228, {{1, 0x00}}), RC_SM2_NOT_DONE},
                    R{0x34, Filled(228, {{0, 0x00}}), RC_STATUS_MARK}}},
      {.name = "SM2_DecBuf",
       .call = [](auto* a,
                  auto* p) { return SM2_DecBuf(Material().cipher.data(), a, 394, kPin, p); },
       .outputs = {{0, 200, OnFailure::kPieces}},
       .codes = {0x35},
       .sends = 2,
       .receives = 2,
       .zeroAnswer = RC_PIN_REFUSED,
       .refusals = {R{0x35, Filled(131, {{2, 0x00}}), RC_PIN_REFUSED},
                    R{0x35, Filled(131, {{1, 0x00}}), RC_SM2_NOT_DONE},
                    R{0x35, Filled(131, {{0, 0x00}}), RC_STATUS_MARK}}},
      {.name = "SM2_EncString",
       .call = [](auto* a, auto* p) { return SM2_EncString(kText20, At<char>(a, 0), p); },
       .outputs = {{0, 2 * (21 + 97) + 1, OnFailure::kCleared}},
       .codes = {0x34},
       .sends = 1,
       .receives = 1,
       .lock = "ex_sim",
       .zeroAnswer = RC_STATUS_MARK,
       .refusals = {R{0x34, Filled(121, {{1, 0x00}}), RC_SM2_NOT_DONE}}},
      {.name = "SM2_DecString",
       .call =
           [](auto* a, auto* p) {
             return SM2_DecString(Material().cipherText.c_str(), At<char>(a, 0), kPin, p);
           },
       .outputs = {{0, 21, OnFailure::kUntouched}},
       .codes = {0x35},
       .sends = 1,
       .receives = 1,
       .lock = "ex_sim",
       .zeroAnswer = RC_PIN_REFUSED,
       .refusals = {R{0x35, Filled(24, {{2, 0x00}}), RC_PIN_REFUSED},
                    R{0x35, Filled(24, {{1, 0x00}}), RC_SM2_NOT_DONE},
                    R{0x35, Filled(24, {{0, 0x00}}), RC_STATUS_MARK}}}};
}

// --- the faults -------------------------------------------------------------------------------

struct Fault {
  const char* name;
  // Must be kHidRoute or kDiskRoute itself. The tests compare the pointer, not the characters, so
  // an equal literal written here would not be recognised as the disk route.
  const char* keyPath;
  // Called after the rig is complete, so the fault strikes the export and not the setup. It gets
  // the case as well, because the empty answer has to be armed for the codes of that export.
  std::function<void(emu::Machine&, const ExportCase&)> inject;
  // The code the export gives, or nullopt when the fault does not apply to it.
  std::function<std::optional<int>(const ExportCase&)> expected;
  // When false, an earlier piece may already be in the output. If the second send of YRead fails,
  // the first 245 of its 300 bytes can be there, so Run does not look for guard bytes in kPieces
  // outputs.
  bool firstExchange = true;  // the fault hits the first exchange
  bool beforeLock = false;    // for exports that ask the capacity first, it hits that query
  bool noLock = false;        // no lock can be made at all
};

// A fault that does not apply is still armed, and the call must then succeed: "send fails" on
// sRead, which sends nothing, expects RC_OK. This differs from nullopt, with which the combination
// is not run.
std::optional<int> When(bool applies, int rc) {
  return applies ? std::optional<int>(rc) : std::optional<int>(RC_OK);
}

std::vector<Fault> Faults() {
  using C = const ExportCase&;
  using M = emu::Machine&;
  // The trailing flags are firstExchange, beforeLock and noLock. Over HID a failed receive has its
  // own code, but over the disk a failed pass-through gives RC_SEND_FAILED in either direction.
  // "second pass-through fails" needs sends + receives above 1: GetID makes two, but sWrite with 1
  // + 0 makes one and succeeds. The disk entries leave beforeLock off, since the exports that ask
  // the capacity first do not run over the disk.
  std::vector<Fault> faults = {
      {"open fails", kHidRoute, [](M m, C) { m.Fail(emu::Op::kOpen); },
       [](C) { return std::optional<int>(RC_NO_KEY); }, true, true},
      {"attributes fail", kHidRoute, [](M m, C) { m.Fail(emu::Op::kAttributes); },
       [](C) { return std::optional<int>(RC_NO_KEY); }, true, true},
      {"binding fails", kHidRoute, [](M m, C) { m.Fail(emu::Op::kBindHid); },
       [](C) { return std::optional<int>(RC_NO_KEY); }, true, true},
      {"no interface set", kHidRoute, [](M m, C) { m.Fail(emu::Op::kInterfaceSet); },
       [](C) { return std::optional<int>(RC_NO_KEY); }, true, true},
      {"capabilities fail", kHidRoute, [](M m, C) { m.Fail(emu::Op::kCaps); },
       [](C c) {
         // The code follows the step that first needs the capabilities. sRead has no request, so
         // its first step is the receive and it gives RC_RECEIVE_FAILED. The capacity query of
         // YRead and its like counts as part of sending.
         return std::optional<int>(c.capacityFirst || c.sends > 0 ? RC_SEND_FAILED
                                                                  : RC_RECEIVE_FAILED);
       },
       true, true},
      {"send fails", kHidRoute, [](M m, C) { m.Fail(emu::Op::kSetFeature); },
       [](C c) { return When(c.sends > 0, RC_SEND_FAILED); }},
      {"second send fails", kHidRoute, [](M m, C) { m.FailAfter(1, emu::Op::kSetFeature); },
       [](C c) { return When(c.sends > 1, RC_SEND_FAILED); }, false},
      {"receive fails", kHidRoute, [](M m, C) { m.Fail(emu::Op::kGetFeature); },
       [](C c) { return When(c.receives > 0, RC_RECEIVE_FAILED); }},
      {"second receive fails", kHidRoute, [](M m, C) { m.FailAfter(1, emu::Op::kGetFeature); },
       [](C c) { return When(c.receives > 1, RC_RECEIVE_FAILED); }, false},
      {"empty answer", kHidRoute,
       [](M m, C c) {
         // Armed for all codes because an export may use several. ReSet sends both 0x01 and 0x20,
         // and either answer may be the first to arrive.
         for (std::uint8_t code : c.codes) m.ChooseAnswer(0, code, {});
       },
       [](C c) { return c.zeroAnswer; }},
      // A lock that cannot be made fails the call before any key work; nothing is released
      // that was not taken.
      {"lock cannot be made", kHidRoute, [](M m, C) { m.FailAlways(emu::Op::kLockCreate); },
       [](C) { return std::optional<int>(RC_LOCK_FAILED); }, true, false, true},
      {"disk open fails", kDiskRoute, [](M m, C) { m.Fail(emu::Op::kOpen, 1, "E:"); },
       [](C) { return std::optional<int>(RC_NO_KEY); }},
      {"pass-through fails", kDiskRoute, [](M m, C) { m.Fail(emu::Op::kScsi); },
       [](C) { return std::optional<int>(RC_SEND_FAILED); }},
      {"second pass-through fails", kDiskRoute, [](M m, C) { m.FailAfter(1, emu::Op::kScsi); },
       [](C c) { return When(c.sends + c.receives > 1, RC_SEND_FAILED); }, false},
      {"data-out status", kDiskRoute,
       [](M m, C) { m.ScsiStatusFor(0xDD, emu::kScsiCheckCondition); },
       [](C c) { return When(c.sends > 0, RC_SEND_FAILED); }},
      {"data-in status", kDiskRoute,
       [](M m, C) { m.ScsiStatusFor(0xD1, emu::kScsiCheckCondition); },
       [](C c) { return When(c.receives > 0, RC_SEND_FAILED); }},
      {"short data-in", kDiskRoute, [](M m, C) { m.ScsiShortData(0xD1, 0, emu::Machine::kAlways); },
       [](C c) { return c.codes.empty() ? std::optional<int>(RC_OK) : c.zeroAnswer; }},
  };
  return faults;
}

// --- the matrix ------------------------------------------------------------------------------

enum class LockUse {
  kHeld,      // taken and released at least once
  kMaybe,     // the call may end before it takes the lock
  kNoneMade,  // no lock could be made: none is waited on or released
};

class FaultMatrix : public testing::TestWithParam<ExportCase> {
 protected:
  // Runs the export on a fresh rig prepared by `prepare`; checks everything that holds for
  // every outcome and returns the result code.
  int Run(const char* keyPath, const std::function<void(emu::Machine&)>& prepare, LockUse lockUse,
          bool expectUntouchedPieces) {
    const ExportCase& c = GetParam();
    Rig rig;
    // The factory key gets the state in which the shared key pair and ciphertexts were made.
    // Without it SM2_DecBuf and SM2_DecString would work on a ciphertext that does not belong to
    // this key.
    rig.machine().key(0).state = Material().state;
    // Comes last before the call, so that building the rig and setting the key state use up none
    // of the armed faults.
    prepare(rig.machine());
    std::array<std::uint8_t, kArenaSize> arena;
    arena.fill(kGuard);
    const int rc = c.call(arena.data(), keyPath);

    std::vector<bool> declared(kArenaSize, false);
    for (const Output& o : c.outputs) {
      // Has to stand before the check for RC_OK. After a successful call the outputs hold data,
      // and unmarked they would be reported below as writes outside every output.
      std::fill_n(declared.begin() + static_cast<long>(o.offset), o.size, true);
      if (rc == RC_OK) continue;
      // This list only lifts the demand for guard bytes. An output that has to be cleared is
      // checked whatever the code is.
      const bool writtenAnyway =
          std::find(o.writtenAnyway.begin(), o.writtenAnyway.end(), rc) != o.writtenAnyway.end();
      const auto* begin = arena.data() + o.offset;
      const auto* end = begin + o.size;
      switch (o.onFailure) {
        case OnFailure::kCleared:
          EXPECT_TRUE(std::all_of(begin, end, [](auto b) { return b == 0; }))
              << "output at " << o.offset << " is not cleared";
          break;
        case OnFailure::kPieces:
          // When the first exchange failed no piece can be there, so kPieces falls through to the
          // guard check of kUntouched. After a later failure nothing can be said about the content
          // and the check ends here.
          if (!expectUntouchedPieces) break;
          [[fallthrough]];
        case OnFailure::kUntouched:
          if (writtenAnyway) break;
          EXPECT_TRUE(std::all_of(begin, end, [](auto b) { return b == kGuard; }))
              << "output at " << o.offset << " was written";
          break;
      }
    }
    // Runs after success as well as after failure. It stops at the first bad byte, because one
    // overrun would otherwise report a failure for each byte it touched.
    for (std::size_t i = 0; i < kArenaSize; ++i) {
      if (!declared[i] && arena[i] != kGuard) {
        ADD_FAILURE() << "byte " << i << " outside every output was written";
        break;
      }
    }
    if (lockUse == LockUse::kNoneMade) {
      EXPECT_EQ(rig.LockUses(), 0u) << "a lock that was never made was used";
    } else {
      // Comparing with 0 is not empty even for kMaybe: no hold at all is accepted, but a negative
      // result from Holds still fails.
      EXPECT_GE(rig.Holds(c.lock), lockUse == LockUse::kHeld ? 1 : 0)
          << "the lock " << c.lock << " was not taken and released as whole holds";
      if (std::string(c.lock) == "ex_sim") {
        // The string forms also hold the key lock, around each piece.
        EXPECT_GE(rig.Holds("hxvbrqa_lk"), 0) << "the key lock was not taken as whole holds";
      } else {
        EXPECT_EQ(rig.Holds("ex_sim"), 0) << "the lock ex_sim was touched";
      }
    }
    // These two checks need the rig alive, so they are made before Run returns and not in a
    // fixture teardown, which would come too late.
    EXPECT_EQ(rig.OpenDevices(), 0) << "a device was left open";
    EXPECT_EQ(rig.platform().OutstandingTransferBuffers(), 0u) << "a transfer buffer leaked";
    return rc;
  }
};

TEST_P(FaultMatrix, SucceedsWithoutFaultsOnEachRoute) {
  const ExportCase& c = GetParam();
  for (const char* route : {kHidRoute, kDiskRoute}) {
    // A comparison of pointers, which works because the loop takes both values from the same two
    // arrays that are compared here.
    if (route == kDiskRoute && !c.overDisk) continue;
    SCOPED_TRACE(route[0] ? "key disk" : "HID");
    // The last argument has no effect while the call succeeds. Should it fail, the strict form
    // also reports pieces left in the output.
    EXPECT_EQ(Run(
                  route, [](emu::Machine&) {}, LockUse::kHeld, true),
              RC_OK);
  }
}

TEST_P(FaultMatrix, EachPlatformFaultGivesItsCode) {
  const ExportCase& c = GetParam();
  for (const Fault& f : Faults()) {
    if (f.keyPath == kDiskRoute && !c.overDisk) continue;
    const std::optional<int> expected = f.expected(c);
    // No value means that the table makes no statement. sWrite reads no answer, for instance, so
    // an empty one has no meaning for it.
    if (!expected) continue;
    SCOPED_TRACE(f.name);
    // noLock is asked first, since without a lock the other two cases cannot occur. A fault before
    // the lock loosens the check only for exports that query the capacity first. The others must
    // show a whole hold even when the device does not open.
    const LockUse lockUse = f.noLock                          ? LockUse::kNoneMade
                            : f.beforeLock && c.capacityFirst ? LockUse::kMaybe
                                                              : LockUse::kHeld;
    const int rc = Run(
        f.keyPath, [&](emu::Machine& m) { f.inject(m, c); }, lockUse,
        /*expectUntouchedPieces=*/f.firstExchange);
    EXPECT_EQ(rc, *expected);
  }
}

TEST_P(FaultMatrix, EachRefusalGivesItsCode) {
  const ExportCase& c = GetParam();
  for (const Refusal& r : c.refusals) {
    for (const char* route : {kHidRoute, kDiskRoute}) {
      if (route == kDiskRoute && !c.overDisk) continue;
      SCOPED_TRACE(std::string(route[0] ? "key disk" : "HID") + ", refusal code " +
                   std::to_string(r.rc));
      // The key answers here, so the lock must have been held even though the call fails. The
      // refusal meets the first exchange that carries data, which is why kPieces outputs must
      // still be untouched.
      const int rc = Run(
          route, [&](emu::Machine& m) { m.ChooseAnswer(0, r.code, r.answer); }, LockUse::kHeld,
          true);
      EXPECT_EQ(rc, r.rc);
    }
  }
}

// googletest builds the test names from this string. It accepts only letters, digits and
// underscores and needs the names to be unique, so two cases for one export need different names.
INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ExportCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorbel::test

namespace quorbel::test {
namespace {

// The emulated platform, looking at every SCSI transfer buffer as the library hands it back.
class InspectingPlatform : public EmulatedPlatform {
 public:
  using EmulatedPlatform::EmulatedPlatform;
  void* AllocateTransferBuffer(std::size_t length) override {
    void* buffer = EmulatedPlatform::AllocateTransferBuffer(length);
    // FreeTransferBuffer gets only the pointer, so the length has to be kept here. An address that
    // the allocator hands out again simply overwrites its old entry.
    lengths_[buffer] = length;
    return buffer;
  }
  void FreeTransferBuffer(void* buffer) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Must run before the base class frees the memory, as reading it afterwards would be
    // undefined. It counts buffers, not bytes: one nonzero byte is enough to count a buffer once.
    if (std::any_of(bytes, bytes + lengths_[buffer], [](auto b) { return b != 0; })) ++dirty_;
    ++freed_;
    EmulatedPlatform::FreeTransferBuffer(buffer);
  }
  int dirty() const { return dirty_; }
  int freed() const { return freed_; }

 private:
  std::map<void*, std::size_t> lengths_;
  int dirty_ = 0;
  int freed_ = 0;
};

// An answer carrying a private key or a plaintext leaves no copy in a transfer buffer that
// goes back to the system.
TEST(Secrets, TransferBuffersAreClearedBeforeTheyAreFreed) {
  // Fetched before the loop installs its own platform, so the Rig that Material() may create has
  // come and gone by then.
  const KeyMaterial& m = Material();
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"YT_GenKeyPair",
       [] {
         char d[65], x[65], y[65];
         return YT_GenKeyPair(d, x, y, kDiskRoute);
       }},
      {"SM2_DecBuf",
       [&m] {
         std::uint8_t plain[200];
         return SM2_DecBuf(m.cipher.data(), plain, 394, kPin, kDiskRoute);
       }},
      {"Cal",
       [] {
         char out[16];
         return Cal(kBlockIn, reinterpret_cast<std::uint8_t*>(out), kDiskRoute);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    machine.AddFactoryKey();
    emu::DriveSpec disk;
    disk.key = 0;
    machine.AddDrive(disk);
    // Needed for SM2_DecBuf, whose ciphertext was made with this key state.
    machine.key(0).state = m.state;
    InspectingPlatform platform(machine);
    ResetHidBindingForTesting();
    Platform* previous = SetPlatformOverride(&platform);
    // EXPECT and not ASSERT: a return at this point would skip the next line and leave the process
    // with a pointer to a platform that is about to be destroyed.
    EXPECT_EQ(c.call(), RC_OK);
    SetPlatformOverride(previous);
    // Makes the next check count. With no buffer freed, the number of dirty ones would be 0
    // without anything having been looked at.
    EXPECT_GT(platform.freed(), 0);
    EXPECT_EQ(platform.dirty(), 0) << "a transfer buffer went back with the answer in it";
  }
}

}  // namespace
}  // namespace quorbel::test

namespace quorbel::test {
namespace {

// The walks and the write-protection query: every fault of the devices and drives they
// touch means "not found" (or "not a key disk"), the lock is held and released, the critical-
// error mode is put back after each geometry query, and a failure clears exactly the first
// eight bytes of the path (FindPort, FindU) or leaves the flag untouched (IsUReadOnly).
TEST(DiscoveryFaults, EachFaultGivesItsCode) {
  // The three exports have different signatures, so the table stores which one to call and the
  // switch below supplies the arguments.
  enum Export { kFindPort, kFindU, kIsUReadOnly };
  struct Case {
    const char* name;
    Export call;
    std::function<void(emu::Machine&)> inject;
    int rc;
  } cases[] = {
      {"no fault", kFindPort, [](emu::Machine&) {}, RC_OK},
      {"binding fails", kFindPort, [](emu::Machine& m) { m.Fail(emu::Op::kBindHid); }, RC_NO_KEY},
      {"no interface set", kFindPort, [](emu::Machine& m) { m.Fail(emu::Op::kInterfaceSet); },
       RC_NO_KEY},
      {"no interface path", kFindPort, [](emu::Machine& m) { m.Fail(emu::Op::kInterfacePath); },
       RC_NO_KEY},
      {"open fails", kFindPort, [](emu::Machine& m) { m.Fail(emu::Op::kOpen); }, RC_NO_KEY},
      {"attributes fail", kFindPort, [](emu::Machine& m) { m.Fail(emu::Op::kAttributes); },
       RC_NO_KEY},
      {"no fault", kFindU, [](emu::Machine&) {}, RC_OK},
      {"geometry fails", kFindU, [](emu::Machine& m) { m.Fail(emu::Op::kGeometry); }, RC_NO_KEY},
      {"disk open fails", kFindU, [](emu::Machine& m) { m.Fail(emu::Op::kOpen, 1, "E:"); },
       RC_NO_KEY},
      {"inquiry fails", kFindU, [](emu::Machine& m) { m.Fail(emu::Op::kScsi); }, RC_NO_KEY},
      {"inquiry status", kFindU,
       [](emu::Machine& m) { m.ScsiStatusFor(0x12, emu::kScsiCheckCondition); }, RC_NO_KEY},
      {"inquiry cut short", kFindU, [](emu::Machine& m) { m.ScsiShortData(0x12, 35); }, RC_NO_KEY},
      {"no fault", kIsUReadOnly, [](emu::Machine&) {}, RC_OK},
      {"disk open fails", kIsUReadOnly, [](emu::Machine& m) { m.Fail(emu::Op::kOpen, 1, "E:"); },
       RC_NOT_KEY_DISK},
      {"mode sense fails", kIsUReadOnly, [](emu::Machine& m) { m.Fail(emu::Op::kScsi); },
       RC_NOT_KEY_DISK},
      {"mode sense status", kIsUReadOnly,
       [](emu::Machine& m) { m.ScsiStatusFor(0x1A, emu::kScsiCheckCondition); }, RC_NOT_KEY_DISK},
  };
  // Each case gets a fresh Rig, so a fault that was armed but not reached cannot leak into the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call == kFindPort ? "FindPort"
                             : c.call == kFindU  ? "FindU"
                                                 : "IsUReadOnly") +
                 ": " + c.name);
    Rig rig;
    c.inject(rig.machine());
    std::array<std::uint8_t, 300> path;
    path.fill(kGuard);
    // Neither 0 nor 1, so a flag written by a failed call shows whichever value it was given.
    int readOnly = 0x5A5A;
    int rc = 0;
    switch (c.call) {
      case kFindPort:
        rc = FindPort(0, At<char>(path.data(), 0));
        break;
      case kFindU:
        rc = FindU(0, At<char>(path.data(), 0));
        break;
      case kIsUReadOnly:
        rc = IsUReadOnly(&readOnly, "E:");
        break;
    }
    EXPECT_EQ(rc, c.rc);
    // A failure has to write exactly eight bytes: fewer leave guard bytes at the front, more
    // destroy them behind.
    if (c.call != kIsUReadOnly && rc != RC_OK) {
      EXPECT_TRUE(std::all_of(path.begin(), path.begin() + 8, [](auto b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(path.begin() + 8, path.end(), [](auto b) { return b == kGuard; }));
    }
    if (c.call == kIsUReadOnly && rc != RC_OK) {
      EXPECT_EQ(readOnly, 0x5A5A);
    }
    // Also checked after success. A path such as \\.\E: has six characters and fits with its NUL
    // in seven bytes. FindPort is left out because the path of an interface may be longer than
    // eight bytes.
    if (c.call == kFindU) {
      EXPECT_TRUE(std::all_of(path.begin() + 8, path.end(), [](auto b) { return b == kGuard; }))
          << "FindU wrote past its 8 bytes";
    }
    // Holds for failures too: the lock is taken even when the walk finds nothing.
    EXPECT_GE(rig.Holds("hxvbrqa_lk"), 1);
    EXPECT_EQ(rig.OpenDevices(), 0);
    EXPECT_EQ(rig.platform().OutstandingTransferBuffers(), 0u);
    // Setting the mode and putting it back are two calls, so an odd count means that one query
    // left its own mode in force. Exports that make no geometry query pass with a count of 0.
    EXPECT_EQ(rig.machine().Count(emu::Op::kErrorMode) % 2, 0u)
        << "the critical-error mode was not put back";
  }
}

}  // namespace
}  // namespace quorbel::test
