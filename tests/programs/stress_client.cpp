// SPDX-License-Identifier: BSD-2-Clause
// A client process of the emulator daemon for the stress suite: the library over the daemon's
// machine, with the system's own named locks kept in a folder of the suite's.
//
//   stress_client <socket> <lock folder> mixed <count> <seed>
//       count key operations of every family, each checked against what the key must answer;
//       prints "<rc> <done>", rc being the first failure's code (0 when none; -1000 for a wrong
//       answer). Every operation holds the key lock for all of its work.
//   stress_client <socket> <lock folder> memory <count> <slot>
//       writes and reads back 300 bytes (two blocks each way) at slot * 300; as mixed.
//   stress_client <socket> <lock folder> hold
//       takes the key lock, opens the key, prints "held" and waits to be killed.
//   stress_client <socket> <lock folder> counter <slot> <first>
//       writes first, first + 1, ... (each as four copies of the number, one 16-byte block) at
//       slot * 16 and prints each number once the key took it; ends at the first failure.
//   stress_client <socket> <lock folder> read <slot>
//       prints "<rc> <w0> <w1> <w2> <w3>", the four words at slot * 16.
//   stress_client <socket> <lock folder> setup
//       has the key generate its SM2 key pair; prints the result code.
//   stress_client <socket> <lock folder> codes <stop file>
//       runs mixed operations until the stop file exists and 50 more after it; prints
//       "running" after the first and finally every result code it saw with its count,
//       "code:count ...".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"

namespace {

constexpr char kPassword[] = "FFFFFFFF";
constexpr char kDisk[] = "\\\\.\\E:";
constexpr char kCipherKey[] = "0123456789ABCDEFFEDCBA9876543210";
constexpr int kWrongAnswer = -1000;
const unsigned char kPin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                '0', '0', '0', '0', '0', '0', '0', '0'};

int Expect(int rc, bool right) {
  return rc != RC_OK ? rc : (right ? RC_OK : kWrongAnswer);
}

// One operation of a family; every one runs wholly under the key lock.
int MixedOperation(unsigned step) {
  int a = 0, b = 0;
  switch (step % 9) {
    case 0: {
      const int rc = GetID(&a, &b, "");
      return Expect(rc, static_cast<unsigned>(a) == 0x5152424Cu && b == 1);
    }
    case 1: {
      const int rc = GetID(&a, &b, kDisk);  // the same key over its disk
      return Expect(rc, static_cast<unsigned>(a) == 0x5152424Cu && b == 1);
    }
    case 2: {
      char chip[33];
      const int rc = GetChipID(chip, "");
      return Expect(rc, std::strlen(chip) == 32);
    }
    case 3: {
      // Every process loads the same key, so any interleaving gives the same block.
      int rc = SetCal_2(kCipherKey, "");
      if (rc != RC_OK) return rc;
      unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(step)};
      unsigned char out[8], expected[8], key[16];
      HexStringToByteArray(kCipherKey, key);
      std::memcpy(expected, block, 8);
      EncBySoft(expected, key);
      rc = Cal(block, out, "");
      return Expect(rc, std::memcmp(out, expected, 8) == 0);
    }
    case 4:
      return sWriteEx(static_cast<int>(step), &a, "");
    case 5: {
      char x[65], y[65];
      unsigned char user[80];
      const int rc = Get_SM2_PubKey(x, y, user, "");
      return Expect(rc, std::strlen(x) == 64 && std::strlen(y) == 64);
    }
    case 6: {
      char signature[129];
      const int rc = YtSign("stress", signature, kPin, "");
      return Expect(rc, std::strlen(signature) == 128);
    }
    case 7: {
      unsigned char plain[40], cipher[40 + 97], back[40];
      for (int i = 0; i < 40; ++i) plain[i] = static_cast<unsigned char>(step + i);
      int rc = SM2_EncBuf(plain, cipher, 40, "");
      if (rc != RC_OK) return rc;
      rc = SM2_DecBuf(cipher, back, 40 + 97, kPin, "");
      return Expect(rc, std::memcmp(plain, back, 40) == 0);
    }
    default:
      return NT_GetIDVersion(&a, kDisk);
  }
}

int MemoryOperation(unsigned step, int slot) {
  unsigned char data[300], back[300];
  for (int i = 0; i < 300; ++i) data[i] = static_cast<unsigned char>(step * 31 + i + slot);
  const short address = static_cast<short>(slot * 300);
  int rc = YWrite(data, address, 300, kPassword, kPassword, "");
  if (rc != RC_OK) return rc;
  rc = YRead(back, address, 300, kPassword, kPassword, "");
  return Expect(rc, std::memcmp(data, back, 300) == 0);
}

int Loop(int count, const auto& operation) {
  int done = 0;
  int rc = RC_OK;
  for (; done < count; ++done) {
    rc = operation(static_cast<unsigned>(done));
    if (rc != RC_OK) break;
  }
  std::printf("%d %d\n", rc, done);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stress_client <socket> <lock folder> <mode> ...\n");
    return 2;
  }
  quorbel::LinuxPlatform locks("/sys", "/dev", argv[2]);
  quorbel::RemoteMachine machine(argv[1]);
  quorbel::EmulatedPlatform platform(machine, &locks);
  quorbel::SetPlatformOverride(&platform);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const std::string mode = argv[3];
  const int arg1 = argc > 4 ? std::atoi(argv[4]) : 0;
  const int arg2 = argc > 5 ? std::atoi(argv[5]) : 0;
  if (mode == "mixed") {
    return Loop(arg1,
                [&](unsigned step) { return MixedOperation(step + static_cast<unsigned>(arg2)); });
  }
  if (mode == "memory") {
    return Loop(arg1, [&](unsigned step) { return MemoryOperation(step, arg2); });
  }
  if (mode == "hold") {
    quorbel::KeyHold hold;
    const quorbel::DeviceHandle key = quorbel::OpenKey("");
    if (key == quorbel::kNoDevice) return 1;
    std::printf("held\n");
    for (;;) ::pause();
  }
  if (mode == "setup") {
    char d[65], x[65], y[65];
    std::printf("%d\n", YT_GenKeyPair(d, x, y, ""));
    return 0;
  }
  if (mode == "read") {
    unsigned words[4] = {};
    const int rc = YRead(reinterpret_cast<unsigned char*>(words), static_cast<short>(arg1 * 16), 16,
                         kPassword, kPassword, "");
    std::printf("%d %u %u %u %u\n", rc, words[0], words[1], words[2], words[3]);
    return 0;
  }
  if (mode == "counter") {
    for (unsigned k = static_cast<unsigned>(arg2);; ++k) {
      unsigned char block[16];
      for (int i = 0; i < 4; ++i) std::memcpy(block + 4 * i, &k, 4);
      const int rc = YWrite(block, static_cast<short>(arg1 * 16), 16, kPassword, kPassword, "");
      if (rc != RC_OK) {
        std::printf("stop %d\n", rc);
        return 0;
      }
      std::printf("%u\n", k);
    }
  }
  if (mode == "codes") {
    const std::string stopFile = argc > 4 ? argv[4] : "";
    std::map<int, int> seen;
    int after = -1;  // operations since the stop file appeared
    for (unsigned step = 0; after < 50; ++step) {
      const int rc = MixedOperation(step);
      ++seen[rc];
      if (step == 0) std::printf("running\n");
      if (after >= 0) {
        ++after;
      } else if (::access(stopFile.c_str(), F_OK) == 0) {
        after = 0;
      }
    }
    for (const auto& [rc, n] : seen) std::printf("%d:%d ", rc, n);
    std::printf("\n");
    return 0;
  }
  std::fprintf(stderr, "stress_client: unknown mode %s\n", mode.c_str());
  return 2;
}
