// SPDX-License-Identifier: BSD-2-Clause
// One process of the two-process test of the string forms' lock: an in-process emulated key
// whose named locks are the Linux platform's real ones in <lock folder>.
//   keysm2_string_lock hold <lock folder> <control folder>
//       SM2_EncString, pausing once it holds "ex_sim": creates <control>/inside, waits for
//       <control>/go, then finishes.
//   keysm2_string_lock encstring|getid <lock folder> <control folder>
//       creates <control>/started-<mode>, runs SM2_EncString or GetID, then creates
//       <control>/done-<mode>.
// Exits 0 when the call gave RC_OK.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"

namespace {

void Touch(const std::string& path) {
  std::ofstream(path).put('\n');
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// The Linux locks, pausing once inside the first hold of "ex_sim".
class PausingLocks : public quorbel::LinuxPlatform {
 public:
  PausingLocks(const std::string& lockDir, std::string control, bool pause)
      : LinuxPlatform("/sys", "/dev", lockDir), control_(std::move(control)), pause_(pause) {}

  quorbel::LockHandle CreateNamedLock(const char* name) override {
    const quorbel::LockHandle lock = LinuxPlatform::CreateNamedLock(name);
    names_[lock] = name;
    return lock;
  }
  bool WaitNamedLock(quorbel::LockHandle lock) override {
    if (!LinuxPlatform::WaitNamedLock(lock)) return false;
    if (!pause_ || names_[lock] != "ex_sim") return true;
    pause_ = false;
    Touch(control_ + "/inside");
    while (!Exists(control_ + "/go")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }

 private:
  std::string control_;
  bool pause_;
  std::map<quorbel::LockHandle, std::string> names_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: keysm2_string_lock hold|encstring|getid <lock folder> <control>\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string control = argv[3];
  quorbel::emu::Machine machine;
  machine.AddFactoryKey();
  PausingLocks locks(argv[2], control, mode == "hold");
  quorbel::EmulatedPlatform platform(machine, &locks);
  quorbel::SetPlatformOverride(&platform);

  char d[65], x[65], y[65];
  if (mode != "getid" && YT_GenKeyPair(d, x, y, "") != RC_OK) return 1;
  if (mode != "hold") Touch(control + "/started-" + mode);
  int rc = RC_OK;
  if (mode == "getid") {
    int id1 = 0, id2 = 0;
    rc = GetID(&id1, &id2, "");
  } else {
    std::vector<char> out(2 * (32 + 97) + 1);
    rc = SM2_EncString("two processes, one lock", out.data(), "");
  }
  if (mode != "hold") Touch(control + "/done-" + mode);
  quorbel::SetPlatformOverride(nullptr);
  return rc == RC_OK ? 0 : 1;
}
