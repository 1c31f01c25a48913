// SPDX-License-Identifier: BSD-2-Clause
// The daemon's journal and a disk without room: it records only what changed, reads its own
// records and those of daemons before it, stays within a bound relative to the state, and
// when it cannot be kept the keys' changes are refused (said once), reads go on, and the
// daemon stops cleanly and starts again. The small disks are tmpfs mounts in a mount
// namespace of their own, which the daemons join.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/daemon/state_file.h"
#include "emulator/key_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"
#include "support/emulator_daemon.h"
#include "support/private_mount.h"
#include "support/throwaway_user.h"

namespace quorbel {
namespace {

using Daemon = test::EmulatorDaemon;
using nlohmann::json;
using test::ReadFile;
using test::WriteFile;
using test::users::TempDir;
namespace fs = std::filesystem;

constexpr char kJournalHeader[] = R"({"format":"quorbel-emulator-journal","version":2})";

// Loads a state file of `before` and the journal `journal` over it into *key.
bool LoadWithJournal(const emu::KeyState& before, const std::string& journal, emu::KeyState* key,
                     std::string* error) {
  TempDir dir;
  const std::string path = dir / "state.json";
  WriteFile(path, json{{"format", "quorbel-emulator-state"},
                       {"version", 1},
                       {"keys", {{"key0", emu::KeyStateToJson(before, true)}}}}
                      .dump());
  WriteFile(path + ".journal", journal);
  emu::StateFile file(path);
  return file.Load({{"key0", key}}, error);
}

struct ChangeCase {
  const char* name;
  std::function<void(emu::KeyState*)> change;
};

// What a record holds, read back over the state before it, is the state after it, however
// the memory changed; fields that did not change are not in it.
TEST(DaemonJournal, ARecordOfChangesGivesTheStateAfterThem) {
  const ChangeCase cases[] = {
      {"nothing", [](emu::KeyState*) {}},
      {"first_byte", [](emu::KeyState* k) { k->memory[0] ^= 1; }},
      {"last_byte", [](emu::KeyState* k) { k->memory[2047] ^= 0x80; }},
      {"runs_near_and_far",
       [](emu::KeyState* k) {
         for (int at : {5, 9, 30, 31, 1000, 2046}) k->memory[at] ^= 0x5A;
       }},
      {"all_memory", [](emu::KeyState* k) { k->memory.fill(0x77); }},
      {"pin_and_register",
       [](emu::KeyState* k) {
         k->pin.fill('9');
         k->registerValue ^= 0xFFFF;
         --k->pinTriesLeft;
       }},
  };
  emu::KeyState before = emu::KeyState::Factory();
  before.memory[100] = 0x33;
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu::KeyState after = before;
    c.change(&after);
    const json change = emu::KeyChangeToJson(before, after);
    EXPECT_FALSE(change.contains("chip_id")) << change.dump();
    EXPECT_FALSE(change.contains("memory")) << "the memory goes as runs";
    // Two records, the second the same again: read twice it changes nothing more.
    const std::string line = json{{"keys", {{"key0", change}}}}.dump() + "\n";
    std::string journal = std::string(kJournalHeader) + "\n";
    journal += line;
    journal += line;
    emu::KeyState key = emu::KeyState::Factory();
    std::string error;
    ASSERT_TRUE(LoadWithJournal(before, journal, &key, &error)) << error;
    EXPECT_TRUE(key == after);
  }
}

// Journals the daemon refuses, each left as it is, and those it reads: a journal of daemons
// before this one (whole states, no header), also one larger than any state file (they let it
// grow to 74 MB; before, refused as "larger than any state file").
TEST(DaemonJournal, ReadsEveryJournalADaemonWroteAndRefusesOthers) {
  emu::KeyState before = emu::KeyState::Factory(), after = before;
  after.memory[7] = 0x42;
  const std::string whole = json{{"keys", {{"key0", emu::KeyStateToJson(after, true)}}}}.dump();
  const std::string run = R"({"keys":{"key0":{"memory_runs":[[7,"42"]]}}})";
  // Whole states, then lines of nothing padded out (JSON allows the blanks), to pass 64 MiB
  // without 64 MiB of text to read.
  std::string large = whole + "\n";
  const std::string padded = R"({"keys":{}})" + std::string(1u << 20, ' ') + "\n";
  while (large.size() <= (64u << 20)) large += padded;
  large += whole + "\n";
  struct Case {
    const char* name;
    std::string journal;
    bool read;
  } cases[] = {
      {"whole_states", whole + "\n", true},
      {"whole_states_past_64_MiB", large, true},
      {"header_and_runs", std::string(kJournalHeader) + "\n" + run + "\n", true},
      {"a_later_version",
       R"({"format":"quorbel-emulator-journal","version":3})"
       "\n" +
           run + "\n",
       false},
      {"another_format",
       R"({"format":"something else","version":2})"
       "\n" +
           run + "\n",
       false},
      {"a_run_past_the_memory",
       std::string(kJournalHeader) + "\n" + R"({"keys":{"key0":{"memory_runs":[[2047,"4243"]]}}})" +
           "\n" + run + "\n",
       false},
      {"a_run_not_hex",
       std::string(kJournalHeader) + "\n" + R"({"keys":{"key0":{"memory_runs":[[7,"4G"]]}}})" +
           "\n" + run + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::KeyState key = emu::KeyState::Factory();
    std::string error;
    EXPECT_EQ(LoadWithJournal(before, c.journal, &key, &error), c.read) << error;
    EXPECT_TRUE(key == (c.read ? after : emu::KeyState::Factory()));
  }
}

// The library over a daemon's machine in this process, with locks of its own folder.
class Library {
 public:
  Library(const std::string& socket, const std::string& lockDir)
      : locks_("/sys", "/dev", lockDir), machine_(socket), platform_(machine_, &locks_) {
    previous_ = SetPlatformOverride(&platform_);
  }
  ~Library() { SetPlatformOverride(previous_); }

 private:
  LinuxPlatform locks_;
  RemoteMachine machine_;
  EmulatedPlatform platform_;
  Platform* previous_;
};

// A 16-byte block that names write `i`, none of them the factory's.
std::vector<unsigned char> Block(int i) {
  std::vector<unsigned char> block(16, static_cast<unsigned char>(i * 7));
  block[0] = static_cast<unsigned char>(i);
  block[1] = static_cast<unsigned char>(i >> 8);
  block[2] = 0xA5;
  return block;
}

int Write(int i) {
  std::vector<unsigned char> block = Block(i);
  return YWrite(block.data(), 0, 16, "FFFFFFFF", "FFFFFFFF", "");
}

// The block at address 0, or an empty one when the read fails.
std::vector<unsigned char> Read() {
  std::vector<unsigned char> block(16);
  if (YRead(block.data(), 0, 16, "FFFFFFFF", "FFFFFFFF", "") != RC_OK) return {};
  return block;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The journal never holds more than the daemon folds at (twice the state file, 16 KiB at the
// least) and one batch.
std::uint64_t JournalLimit(const std::string& state) {
  return std::max<std::uint64_t>(2 * SizeOf(state), 16 << 10) + 1024;
}

// One write of 16 bytes journals a record of about that size, not the key's whole state (5 KB
// before); many writes keep the journal within its bound, folding it into the state file; a
// restart finds the last write.
TEST(DaemonJournal, RecordsOnlyWhatChangedAndStaysWithinABound) {
  TempDir dir;
  const std::string state = dir / "state.json", journal = state + ".journal";
  {
    Daemon daemon(dir / "sock", {{"--state", state}});
    ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
    Library library(dir / "sock", dir.path);
    ASSERT_EQ(Write(0), RC_OK);
    const std::uint64_t first = SizeOf(journal);
    ASSERT_EQ(Write(1), RC_OK);
    EXPECT_LT(SizeOf(journal) - first, 200u) << "a record of 16 bytes";
    std::uint64_t largest = 0;
    bool folded = false;
    for (int i = 2; i < 600; ++i) {
      const std::uint64_t before = SizeOf(journal);
      ASSERT_EQ(Write(i), RC_OK) << i;
      folded = folded || SizeOf(journal) < before;
      largest = std::max(largest, SizeOf(journal));
    }
    EXPECT_TRUE(folded);
    EXPECT_LE(largest, JournalLimit(state));
    EXPECT_EQ(Read(), Block(599));
    EXPECT_EQ(daemon.Stop(), 0) << daemon.output();
  }
  EXPECT_FALSE(fs::exists(journal)) << "a clean stop folds the journal";
  Daemon again(dir / "sock", {{"--state", state}});
  ASSERT_TRUE(again.listening()) << again.firstLine();
  Library library(dir / "sock", dir.path);
  EXPECT_EQ(Read(), Block(599));
}

// A tmpfs of `options` (size=..., nr_inodes=...) at a folder of the test's, in a mount
// namespace of its own kept by a child process; daemons join it through holder(),
// and the test reaches its files through /proc/<child>/root. The folder is in /tmp, or in
// /dev/shm where no mount above /tmp can be made private (a chroot whose /dev is bound in).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& options) {
    for (const char* base : {"/tmp", "/dev/shm"}) {
      if (Mount(base, options)) break;
    }
  }
  ~SmallDisk() { Unmount(); }

 private:
  bool Mount(const std::string& base, const std::string& options) {
    std::string name = base + "/qlkXXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return false;
    folder_ = name;
    mountPoint_ = folder_ + "/disk";
    fs::create_directory(mountPoint_);
    int ready[2];
    if (::pipe(ready) != 0) return false;
    holder_ = ::fork();
    if (holder_ == 0) {
      char status = 'm';
      if (::unshare(CLONE_NEWNS) != 0) {
        status = 'n';
      } else if (!test::MakeMountAbovePrivate(mountPoint_)) {
        status = 'p';
      } else if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         (options + ",mode=0700").c_str()) != 0) {
        status = 't';
      }
      if (::write(ready[1], &status, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char status = 0;
    if (::read(ready[0], &status, 1) != 1) status = 'n';
    ::close(ready[0]);
    why_ = status == 'm'   ? ""
           : status == 'n' ? "the kernel gives this process no mount namespace of its own"
           : status == 'p' ? "no mount above /tmp or /dev/shm can be made private here"
                           : "the kernel refuses a tmpfs of the size asked";
    if (status != 'm') {
      Unmount();
      return status != 'p';  // only another folder may help
    }
    root_ = "/proc/" + std::to_string(holder_) + "/root" + mountPoint_;
    return true;
  }
  void Unmount() {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    holder_ = -1;
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
    folder_.clear();
  }

 public:
  const std::string& whyNot() const { return why_; }
  pid_t holder() const { return holder_; }
  // A file on the disk as the daemon names it, and as the test reaches it.
  std::string inside(const std::string& name) const { return mountPoint_ + "/" + name; }
  std::string outside(const std::string& name) const { return root_ + "/" + name; }
  // The test's folder, which holds the disk, or a file in it.
  const std::string& folder() const { return folder_; }
  std::string folder(const std::string& name) const { return folder_ + "/" + name; }

  // Takes all of its room, bytes or inodes, with files of its own; Free gives it back.
  void FillBytes() {
    const int fd = ::open(outside("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<char> chunk(4096, 'f');
    while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    std::vector<char> bit(1, 'f');  // the last part of a page
    while (fd >= 0 && ::write(fd, bit.data(), 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
    fillers_.push_back(outside("filler"));
  }
  void FillInodes() {
    for (int i = 0;; ++i) {
      const std::string path = outside("inode" + std::to_string(i));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) break;
      ::close(fd);
      fillers_.push_back(path);
    }
  }
  void Free() {
    for (const std::string& path : fillers_) ::unlink(path.c_str());
    fillers_.clear();
  }

 private:
  std::string folder_, mountPoint_, root_, why_;
  pid_t holder_ = -1;
  std::vector<std::string> fillers_;
};

struct FullCase {
  const char* name;
  void (SmallDisk::*fill)();
};

// A disk that fills up (its bytes, or its inodes, so that no fold can make its temporary
// copy) while a client writes on: the changes the daemon cannot keep are refused, and it
// says so once; every read answers the last write it acknowledged; the journal stays within
// its bound; SIGTERM stops it cleanly and it starts again on the full disk with every
// acknowledged write; once there is room it keeps changes again (before: SIGTERM exited 1
// and the restart failed; without inodes the journal grew without end, a line per write).
TEST(DaemonSmallDisk, AFullDiskRefusesChangesKeepsReadsAndStopsAndStartsCleanly) {
  if (!test::users::Root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const FullCase cases[] = {{"bytes", &SmallDisk::FillBytes}, {"inodes", &SmallDisk::FillInodes}};
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk("size=1m,nr_inodes=64");
    if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
    const std::string socket = disk.folder("sock");
    const Daemon::Options options{
        {"--state", disk.inside("state.json")}, nullptr, 0, disk.holder()};
    const std::string journal = disk.outside("state.json.journal");
    int acknowledged = 0, refused = 0;
    std::string said;
    {
      Daemon daemon(socket, options);
      ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
      Library library(socket, disk.folder());
      ASSERT_EQ(Write(0), RC_OK);
      (disk.*c.fill)();
      std::uint64_t largest = 0;
      for (int i = 1; i < 400; ++i) {
        if (Write(i) == RC_OK) {
          acknowledged = i;
        } else {
          ++refused;
        }
        ASSERT_EQ(Read(), Block(acknowledged)) << "write " << i;
        largest = std::max(largest, SizeOf(journal));
      }
      std::printf(
          "%s: %d acknowledged after the disk filled, %d refused, journal at most %llu "
          "bytes\n",
          c.name, acknowledged, refused, static_cast<unsigned long long>(largest));
      EXPECT_GT(refused, 0);
      EXPECT_LE(largest, JournalLimit(disk.outside("state.json")));
      EXPECT_EQ(daemon.Stop(), 0) << daemon.output();
      said = daemon.output();
    }
    EXPECT_EQ(Count(said, "refused until"), 1u) << said;
    {
      Daemon again(socket, options);
      ASSERT_TRUE(again.listening()) << again.firstLine();
      Library library(socket, disk.folder());
      EXPECT_EQ(Read(), Block(acknowledged));
      disk.Free();
      EXPECT_EQ(Write(1000), RC_OK);
      EXPECT_EQ(Read(), Block(1000));
      EXPECT_EQ(again.Stop(), 0) << again.output();
    }
    EXPECT_FALSE(fs::exists(journal)) << "folded once there was room";
    Daemon last(socket, options);
    ASSERT_TRUE(last.listening()) << last.firstLine();
    Library library(socket, disk.folder());
    EXPECT_EQ(Read(), Block(1000));
  }
}

}  // namespace
}  // namespace quorbel
