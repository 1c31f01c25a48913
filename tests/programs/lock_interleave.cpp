// SPDX-License-Identifier: BSD-2-Clause
// A client process of the emulator daemon for the key lock suite: the library over the
// daemon's machine, with the system's named locks kept in a folder of the suite's.
//
//   lock_interleave <socket> <lock folder> setup
//       has the key generate its SM2 key pair; exits 0 on success.
//   lock_interleave <socket> <lock folder> chipid <count>
//       prints the chip identity <count> calls gave, one distinct answer a line as
//       "<answer> <times>", and "failed <n>" for calls that did not give RC_OK.
//   lock_interleave <socket> <lock folder> strings <count>
//       encrypts a text of three pieces with SM2_EncString and decrypts it with SM2_DecString,
//       <count> times; prints "<wrong> <failed>": round trips that gave RC_OK and another
//       text, and calls that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"

namespace {

const unsigned char kPin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                '0', '0', '0', '0', '0', '0', '0', '0'};

int ChipIds(int count) {
  std::map<std::string, int> answers;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    char id[64] = {};
    if (GetChipID(id, "") == RC_OK) {
      ++answers[id];
    } else {
      ++failed;
    }
  }
  for (const auto& [answer, times] : answers) std::printf("%s %d\n", answer.c_str(), times);
  std::printf("failed %d\n", failed);
  return 0;
}

int Strings(int count) {
  // 300 characters and the NUL: three pieces, so that other calls have room to land between.
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<char> cipher(2 * (301 + 3 * 97) + 1);
  std::vector<char> plain(301 + 16);
  int wrong = 0, failed = 0;
  for (int i = 0; i < count; ++i) {
    std::fill(plain.begin(), plain.end(), '\0');
    if (SM2_EncString(text.c_str(), cipher.data(), "") != RC_OK ||
        SM2_DecString(cipher.data(), plain.data(), kPin, "") != RC_OK) {
      ++failed;
    } else if (std::strcmp(plain.data(), text.c_str()) != 0) {
      ++wrong;
    }
  }
  std::printf("%d %d\n", wrong, failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lock_interleave <socket> <lock folder> <mode> [count]\n");
    return 2;
  }
  quorbel::LinuxPlatform locks("/sys", "/dev", argv[2]);
  quorbel::RemoteMachine machine(argv[1]);
  quorbel::EmulatedPlatform platform(machine, &locks);
  quorbel::SetPlatformOverride(&platform);
  const std::string mode = argv[3];
  const int count = argc > 4 ? std::atoi(argv[4]) : 0;
  if (mode == "setup") {
    char d[65], x[65], y[65];
    return YT_GenKeyPair(d, x, y, "") == RC_OK ? 0 : 1;
  }
  if (mode == "chipid") return ChipIds(count);
  if (mode == "strings") return Strings(count);
  return 2;
}
