// SPDX-License-Identifier: BSD-2-Clause
// The string forms' lock "ex_sim" across processes, with the Linux platform's real locks: two
// string operations exclude each other, a key operation under the other lock goes ahead.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Helper {
 public:
  Helper(const std::string& mode, const fs::path& locks, const fs::path& control) {
    const std::string program = std::string(QUORBEL_TEST_PROGRAM_DIR) + "/keysm2_string_lock";
    std::vector<std::string> args = {program, mode, locks.string(), control.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits for a file to appear; the bound only keeps a broken run from hanging.
bool Appears(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(KeySm2StringLock, StringFormsExcludeEachOtherButNotOtherKeyOperations) {
  char pattern[] = "/tmp/keysm2-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path locks = root / "locks", control = root / "control";
  fs::create_directories(locks);
  fs::create_directories(control);

  Helper holder("hold", locks, control);
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(Appears(control / "inside")) << "the first string operation holds ex_sim";
  EXPECT_TRUE(fs::exists(locks / "ex_sim"));

  Helper getid("getid", locks, control);
  ASSERT_TRUE(Appears(control / "done-getid")) << "GetID is not held up by ex_sim";
  EXPECT_EQ(getid.Wait(), 0);

  Helper second("encstring", locks, control);
  ASSERT_TRUE(Appears(control / "started-encstring"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(control / "done-encstring"))
      << "a second string operation waits for the first";

  std::ofstream(control / "go").put('\n');
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(fs::exists(control / "done-encstring"));
  fs::remove_all(root);
}

}  // namespace
