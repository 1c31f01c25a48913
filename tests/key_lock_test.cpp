// SPDX-License-Identifier: BSD-2-Clause
// The key lock: what stands at its name, who may share it, what a call does when it cannot be
// had, and that no key call of another process ever lands inside one of the string forms'
// pieces. Cases for a second user run as root with throwaway users, and those on the default
// lock folder in a private /dev/shm of their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"
#include "support/private_mount.h"
#include "support/throwaway_user.h"

namespace quorbel {
namespace {

namespace fs = std::filesystem;
using test::users::RunAs;
using test::users::SharedDir;
using test::users::TempDir;
using test::users::ThrowawayUser;

// What InPrivateDevShm gives when the kernel refuses it a private /dev/shm, and why.
constexpr int kNoMountNamespace = 121, kNoMountPoint = 122, kNoTmpfs = 123;

const char* NoPrivateDevShm(int status) {
  switch (status) {
    case kNoMountNamespace:
      return "the kernel gives this process no mount namespace of its own";
    case kNoMountPoint:
      return "none of /dev/shm, /dev and / is a mount point here (a chroot whose /dev is no "
             "mount), so a tmpfs on /dev/shm would reach the machine's other namespaces";
    case kNoTmpfs:
      return "the kernel refuses a tmpfs on /dev/shm";
    default:
      return nullptr;
  }
}

// Runs `body` in a child process with a private mount namespace whose /dev/shm is a fresh,
// empty tmpfs of mode 1777, as the stock one is; gives what RunAs gives. Only the mount the
// tmpfs lands on is made private, so that the case runs in a build chroot too.
int InPrivateDevShm(const std::function<int()>& body) {
  return RunAs(nullptr, [&] {
    if (::unshare(CLONE_NEWNS) != 0) return kNoMountNamespace;
    if (!test::MakeMountAbovePrivate("/dev/shm")) return kNoMountPoint;
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      return kNoTmpfs;
    }
    return body();
  });
}

bool Root() {
  return ::geteuid() == 0;
}

// Whether the lock can be made and taken at once (the child does not wait when it is held).
int TakeLock(const std::string& dir, const char* name) {
  LinuxPlatform platform("/sys", "/dev", dir);
  const LockHandle lock = platform.CreateNamedLock(name);
  if (lock == kNoLock) return 1;
  const int fd = static_cast<int>(lock - 1);  // the flock descriptor, as the platform keeps it
  const int taken = ::flock(fd, LOCK_EX | LOCK_NB);
  platform.CloseNamedLock(lock);
  return taken == 0 ? 0 : 2;
}

// --- what stands at the lock's name ----------------------------------------------------------

// Who plants a file or takes the lock: root (the test itself) or one of two throwaway users.
enum class Who { kRoot, kFirst, kSecond };

struct PlantCase {
  const char* name;
  // Puts something at `path` (the lock file's name in `dir`), owned by `owner` when given.
  std::function<void(const std::string& dir, const std::string& path, const ThrowawayUser* owner)>
      plant;
  Who planter;
  Who taker;
  bool shared;  // a plain lock file root or the taker owns: taken; anything else: refused
};

void PlantFile(const std::string& path, mode_t mode, const ThrowawayUser* owner) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::fchmod(fd, mode), 0);
  if (owner) {
    ASSERT_EQ(::fchown(fd, owner->uid(), owner->gid()), 0);
  }
  ::close(fd);
}

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

class LockFilePlanted : public testing::TestWithParam<PlantCase> {};

TEST_P(LockFilePlanted, OnlyAPlainLockFileNoOtherUserCanSwapIsTaken) {
  const PlantCase& c = GetParam();
  const bool users = c.planter != Who::kRoot || c.taker != Who::kRoot;
  if (users && !Root()) GTEST_SKIP() << "needs root to make throwaway users";
  SharedDir dir;
  ThrowawayUser first, second;
  if (users) {
    ASSERT_TRUE(first.made() && second.made());
  }
  auto user = [&](Who who) -> const ThrowawayUser* {
    return who == Who::kFirst ? &first : who == Who::kSecond ? &second : nullptr;
  };
  const std::string path = dir / "hxvbrqa_lk";
  c.plant(dir.path, path, user(c.planter));
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  const int status = RunAs(user(c.taker), [&] { return TakeLock(dir.path, "hxvbrqa_lk"); });
  EXPECT_EQ(status, c.shared ? 0 : 1) << c.name;
  // Whatever stood there is left as it was: not replaced, not made shared.
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_FALSE(fs::exists(dir / "target")) << "a link was followed";
}

constexpr Who kRootUser = Who::kRoot, kFirst = Who::kFirst, kSecond = Who::kSecond;

const PlantCase kPlantCases[] = {
    {"plain_0666_file", [](auto&, auto& p, auto* o) { PlantFile(p, 0666, o); }, kRootUser,
     kRootUser, true},
    // As the packages' tmpfiles.d entry makes it at boot: every user shares it.
    {"roots_0666_file_for_a_user", [](auto&, auto& p, auto* o) { PlantFile(p, 0666, o); },
     kRootUser, kSecond, true},
    {"users_own_0666_file", [](auto&, auto& p, auto* o) { PlantFile(p, 0666, o); }, kSecond,
     kSecond, true},
    // Its owner could rename it away while another user holds it (before: taken).
    {"other_users_0666_file", [](auto&, auto& p, auto* o) { PlantFile(p, 0666, o); }, kFirst,
     kSecond, false},
    {"users_0666_file_for_root", [](auto&, auto& p, auto* o) { PlantFile(p, 0666, o); }, kFirst,
     kRootUser, false},
    {"other_users_0600_file", [](auto&, auto& p, auto* o) { PlantFile(p, 0600, o); }, kFirst,
     kSecond, false},
    {"own_0600_file", [](auto&, auto& p, auto* o) { PlantFile(p, 0600, o); }, kRootUser, kRootUser,
     false},
    {"file_0644", [](auto&, auto& p, auto* o) { PlantFile(p, 0644, o); }, kRootUser, kRootUser,
     false},
    {"setuid_0666_file", [](auto&, auto& p, auto* o) { PlantFile(p, 04666, o); }, kRootUser,
     kRootUser, false},
    {"symlink_to_nothing",
     [](auto& d, auto& p, auto*) { ASSERT_EQ(::symlink((d + "/target").c_str(), p.c_str()), 0); },
     kRootUser, kRootUser, false},
    {"symlink_to_a_lock_file",
     [](auto& d, auto& p, auto*) {
       PlantFile(d + "/elsewhere", 0666, nullptr);
       ASSERT_EQ(::symlink((d + "/elsewhere").c_str(), p.c_str()), 0);
     },
     kRootUser, kRootUser, false},
    {"other_users_symlink",
     [](auto& d, auto& p, auto* o) {
       ASSERT_EQ(::symlink((d + "/target").c_str(), p.c_str()), 0);
       ASSERT_EQ(::lchown(p.c_str(), o->uid(), o->gid()), 0);
     },
     kFirst, kSecond, false},
    {"hard_link",
     [](auto& d, auto& p, auto*) {
       PlantFile(d + "/elsewhere", 0666, nullptr);
       ASSERT_EQ(::link((d + "/elsewhere").c_str(), p.c_str()), 0);
     },
     kRootUser, kRootUser, false},
    {"directory", [](auto&, auto& p, auto*) { ASSERT_EQ(::mkdir(p.c_str(), 0777), 0); }, kRootUser,
     kRootUser, false},
    {"fifo", [](auto&, auto& p, auto*) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, kRootUser,
     kRootUser, false},
};

INSTANTIATE_TEST_SUITE_P(KeyLock, LockFilePlanted, testing::ValuesIn(kPlantCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether `path` is a plain lock file owned by `uid`.
bool LockFileOf(const std::string& path, uid_t uid) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 07777) == 0666 && st.st_nlink == 1;
}

// The default folder, in a private /dev/shm. A missing lock file is made by its first user
// with its final mode already set, and is that user's alone: a second user, whom the first
// could otherwise swap it under, is refused. The one root makes (as the packages' tmpfiles.d
// entry does at boot) both users share, and while one holds the lock the other waits.
TEST(KeyLock, TwoUsersShareTheDefaultLockAndExcludeEachOther) {
  if (!Root()) GTEST_SKIP() << "needs root to make two throwaway users";
  ThrowawayUser first, second;
  ASSERT_TRUE(first.made() && second.made());
  const char* path = "/dev/shm/hxvbrqa_lk";
  const int status = InPrivateDevShm([&] {
    if (RunAs(&first, [] { return TakeLock("/dev/shm", "hxvbrqa_lk"); }) != 0) return 1;
    if (!LockFileOf(path, first.uid())) return 2;
    // Only the lock file is left behind, no file of the making.
    if (std::distance(fs::directory_iterator("/dev/shm"), fs::directory_iterator{}) != 1) return 3;
    if (RunAs(&second, [] { return TakeLock("/dev/shm", "hxvbrqa_lk"); }) != 1) return 4;
    if (::unlink(path) != 0 || TakeLock("/dev/shm", "hxvbrqa_lk") != 0) return 5;
    if (!LockFileOf(path, 0)) return 6;
    for (const ThrowawayUser* user : {&first, &second}) {
      if (RunAs(user, [] { return TakeLock("/dev/shm", "hxvbrqa_lk"); }) != 0) return 7;
    }

    // The first user holds it (through a descriptor of its own); the second must wait.
    int ready[2];
    if (::pipe(ready) != 0) return 8;
    const pid_t holder = ::fork();
    if (holder == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(first.gid()) != 0 ||
          ::setuid(first.uid()) != 0) {
        ::_exit(1);
      }
      LinuxPlatform platform;
      const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
      if (lock == kNoLock || !platform.WaitNamedLock(lock)) ::_exit(1);
      if (::write(ready[1], "h", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    pollfd fd{ready[0], POLLIN, 0};
    const bool held = ::poll(&fd, 1, 10'000) == 1 && ::read(ready[0], &c, 1) == 1;
    const int whileHeld = RunAs(&second, [] { return TakeLock("/dev/shm", "hxvbrqa_lk"); });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    const int afterwards = RunAs(&second, [] { return TakeLock("/dev/shm", "hxvbrqa_lk"); });
    if (!held) return 9;
    if (whileHeld != 2) return 10;
    return afterwards == 0 ? 0 : 11;
  });
  if (const char* why = NoPrivateDevShm(status)) GTEST_SKIP() << why;
  EXPECT_EQ(status, 0);
}

// The packages' tmpfiles.d entry makes both lock files as the lock takes them: root's, 0666,
// one name; any user takes them.
TEST(KeyLock, TheBootEntryMakesLockFilesEveryUserTakes) {
  if (!Root()) GTEST_SKIP() << "needs root to make the files as root and a throwaway user";
  if (std::system("systemd-tmpfiles --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-tmpfiles is not installed";
  }
  TempDir root;
  fs::create_directories(root / "dev/shm");
  ::chmod(root.path.c_str(), 0755);  // the user must reach the folder
  ::chmod((root / "dev/shm").c_str(), 01777);
  const std::string conf = std::string(QUORBEL_SOURCE_DIR) + "/packaging/tmpfiles.d/quorbel.conf";
  ASSERT_EQ(std::system(("systemd-tmpfiles --create --root=" + root.path + " " + conf).c_str()), 0);
  ThrowawayUser user;
  ASSERT_TRUE(user.made());
  for (const char* name : {"hxvbrqa_lk", "ex_sim"}) {
    EXPECT_TRUE(LockFileOf(root / (std::string("dev/shm/") + name), 0)) << name;
    const std::string dir = root / "dev/shm";
    EXPECT_EQ(RunAs(&user, [&] { return TakeLock(dir, name); }), 0) << name;
  }
}

// --- another user swapping the lock file ------------------------------------------------------

// A holder, of the second user, holds the lock made by `maker`; the first user, the
// attacker, then renames the file away and makes a new one, as its owner may in a sticky
// folder. Another call of the second user and one of a third user must wait or be refused,
// never take the lock beside the holder (before: an attacker's file was shared, and after
// the swap both took the new one at once).
struct SwapCase {
  const char* name;
  Who maker;  // kRoot: as at boot; kFirst: the attacker; kSecond: the holder itself
};

TEST(KeyLock, NoOtherUserCanSwapTheLockFileUnderItsHolder) {
  if (!Root()) GTEST_SKIP() << "needs root to make throwaway users";
  ThrowawayUser attacker, holder, third;
  ASSERT_TRUE(attacker.made() && holder.made() && third.made());
  const SwapCase cases[] = {{"made_by_root", Who::kRoot},
                            {"made_by_the_attacker", Who::kFirst},
                            {"made_by_the_holder", Who::kSecond}};
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    SharedDir dir;
    const ThrowawayUser* maker = c.maker == Who::kRoot    ? nullptr
                                 : c.maker == Who::kFirst ? &attacker
                                                          : &holder;
    ASSERT_EQ(RunAs(maker, [&] { return TakeLock(dir.path, "hxvbrqa_lk"); }), 0);

    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holding = ::fork();
    if (holding == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(holder.gid()) != 0 ||
          ::setuid(holder.uid()) != 0) {
        ::_exit(1);
      }
      LinuxPlatform platform("/sys", "/dev", dir.path);
      const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
      const char got = lock != kNoLock && platform.WaitNamedLock(lock) ? 'h' : 'r';
      char c = 0;
      ::_exit(::write(ready[1], &got, 1) == 1 && ::read(done[0], &c, 1) == 1 ? 0 : 2);
    }
    char got = 0;
    pollfd fd{ready[0], POLLIN, 0};
    ASSERT_TRUE(::poll(&fd, 1, 10'000) == 1 && ::read(ready[0], &got, 1) == 1);
    const std::string path = dir / "hxvbrqa_lk";
    RunAs(&attacker, [&] {
      ::rename(path.c_str(), (path + ".old").c_str());
      return TakeLock(dir.path, "hxvbrqa_lk");
    });
    const int again = RunAs(&holder, [&] { return TakeLock(dir.path, "hxvbrqa_lk"); });
    const int other = RunAs(&third, [&] { return TakeLock(dir.path, "hxvbrqa_lk"); });
    EXPECT_EQ(::write(done[1], "d", 1), 1);
    ::waitpid(holding, nullptr, 0);
    for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
    if (got == 'h') {
      EXPECT_NE(again, 0) << "the holder's second call ran beside it";
      EXPECT_NE(other, 0) << "a third user's call ran beside the holder";
    } else {
      // Only the attacker's file stood there: refused, so nothing was held.
      EXPECT_EQ(c.maker, Who::kFirst);
    }
    if (c.maker != Who::kFirst) {
      EXPECT_EQ(got, 'h');
    }
  }
}

// Another user puts a fresh file of its own over the lock file as fast as it can while two
// other users' processes take the lock over and over: none of them ever holds it beside
// another; each hold runs alone or is refused. The attacker's file is refused (before: it was
// shared, and about 1,100 of 1,600 holds overlapped another); root's it cannot replace.
TEST(KeyLock, AUserSwappingTheFileNeverMakesOtherUsersHoldsOverlap) {
  if (!Root()) GTEST_SKIP() << "needs root to make throwaway users";
  ThrowawayUser attacker, one, two;
  ASSERT_TRUE(attacker.made() && one.made() && two.made());
  const ThrowawayUser* const makers[] = {&attacker, nullptr};
  for (const ThrowawayUser* maker : makers) {
    SCOPED_TRACE(maker ? "made by the attacker" : "made by root");
    SharedDir dir;
    const std::string path = dir / "hxvbrqa_lk";
    ASSERT_EQ(RunAs(maker, [&] { return TakeLock(dir.path, "hxvbrqa_lk"); }), 0);
    struct Counts {
      int inside, overlaps, held, refused, stop;
    };
    auto* counts = static_cast<Counts*>(
        ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counts, MAP_FAILED);
    *counts = {};
    const pid_t swapper = ::fork();
    if (swapper == 0) {
      ::_exit(RunAs(&attacker, [&] {
        // A fresh file of its own put over the old one: later callers open the new file
        // while the holder and the waiters hold the old.
        const std::string fresh = path + ".new";
        while (!__atomic_load_n(&counts->stop, __ATOMIC_SEQ_CST)) {
          const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
          if (fd >= 0) {
            ::fchmod(fd, 0666);
            ::close(fd);
          }
          if (::rename(fresh.c_str(), path.c_str()) != 0) ::unlink(fresh.c_str());
          ::sched_yield();
        }
        return 0;
      }));
    }
    constexpr int kHolds = 400;
    auto holds = [&] {
      LinuxPlatform platform("/sys", "/dev", dir.path);
      for (int i = 0; i < kHolds; ++i) {
        const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
        if (lock == kNoLock || !platform.WaitNamedLock(lock)) {
          if (lock != kNoLock) platform.CloseNamedLock(lock);
          __atomic_add_fetch(&counts->refused, 1, __ATOMIC_SEQ_CST);
          continue;
        }
        if (__atomic_add_fetch(&counts->inside, 1, __ATOMIC_SEQ_CST) > 1) {
          __atomic_add_fetch(&counts->overlaps, 1, __ATOMIC_SEQ_CST);
        }
        ::usleep(200);  // a key call's length, so that a swap can come in between
        __atomic_sub_fetch(&counts->inside, 1, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&counts->held, 1, __ATOMIC_SEQ_CST);
        platform.ReleaseNamedLock(lock);
        platform.CloseNamedLock(lock);
      }
      return 0;
    };
    std::vector<pid_t> takers;
    for (const ThrowawayUser* user : {&one, &one, &two, &two}) {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(RunAs(user, holds, 60));
      takers.push_back(pid);
    }
    for (pid_t pid : takers) ::waitpid(pid, nullptr, 0);
    __atomic_store_n(&counts->stop, 1, __ATOMIC_SEQ_CST);
    ::waitpid(swapper, nullptr, 0);
    std::printf("holds %d, refused %d, overlaps %d\n", counts->held, counts->refused,
                counts->overlaps);
    EXPECT_EQ(counts->overlaps, 0);
    EXPECT_EQ(counts->held + counts->refused, 4 * kHolds);
    if (!maker) {
      EXPECT_EQ(counts->refused, 0);
    }
    ::munmap(counts, sizeof(Counts));
  }
}

// Makes renameat2 fail with EINVAL in this process, as on a file system without
// RENAME_NOREPLACE.
bool WithoutRenameNoReplace() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Processes making the missing lock file at the same moment end up with one plain lock file
// and all take it, also where RENAME_NOREPLACE is missing (before, the file was then made by
// link() and had two names for a moment, and a process opening it then was refused).
TEST(KeyLock, ProcessesRacingToMakeTheLockFileShareOne) {
  for (const bool noReplace : {true, false}) {
    SCOPED_TRACE(noReplace ? "with RENAME_NOREPLACE" : "without RENAME_NOREPLACE");
    int refused = 0;
    for (int round = 0; round < 50; ++round) {
      SharedDir dir;
      int start[2];
      ASSERT_EQ(::pipe(start), 0);
      std::vector<pid_t> racers;
      for (int i = 0; i < 6; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::close(start[1]);
          char c = 0;
          if ((!noReplace && !WithoutRenameNoReplace()) || ::read(start[0], &c, 1) != 0) {
            ::_exit(3);
          }
          ::_exit(TakeLock(dir.path, "ex_sim") == 1 ? 1 : 0);
        }
        racers.push_back(pid);
      }
      ::close(start[0]);
      ::close(start[1]);  // all of them at once
      for (pid_t pid : racers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "no seccomp filter";
        refused += WEXITSTATUS(status) == 1;
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
    }
    EXPECT_EQ(refused, 0);
  }
}

// --- a call whose lock cannot be had ---------------------------------------------------------

// The Linux locks in a folder of the test's, with a wait that can be made to fail.
class TestLocks : public LinuxPlatform {
 public:
  explicit TestLocks(const std::string& dir) : LinuxPlatform("/sys", "/dev", dir) {}
  bool WaitNamedLock(LockHandle lock) override {
    ++waits;
    return failWait ? false : LinuxPlatform::WaitNamedLock(lock);
  }
  void ReleaseNamedLock(LockHandle lock) override {
    ++releases;
    LinuxPlatform::ReleaseNamedLock(lock);
  }
  void CloseNamedLock(LockHandle lock) override {
    ++closes;
    LinuxPlatform::CloseNamedLock(lock);
  }
  bool failWait = false;
  int waits = 0, releases = 0, closes = 0;
};

class LockRefused : public testing::Test {
 protected:
  LockRefused() : locks_(dir_.path), platform_(machine_, &locks_) {
    machine_.AddFactoryKey();
    previous_ = SetPlatformOverride(&platform_);
  }
  ~LockRefused() override { SetPlatformOverride(previous_); }

  SharedDir dir_;
  emu::Machine machine_;
  TestLocks locks_;
  EmulatedPlatform platform_;
  Platform* previous_ = nullptr;
};

struct RefusedCall {
  const char* name;
  std::function<int()> call;
};

const unsigned char kPin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                '0', '0', '0', '0', '0', '0', '0', '0'};

std::vector<RefusedCall> RefusedCalls() {
  static char text[4096], plain[4096];
  return {
      {"GetID",
       [] {
         int a = 0, b = 0;
         return GetID(&a, &b, "");
       }},
      {"GetChipID", [] { return GetChipID(text, ""); }},
      {"YRead",
       [] {
         return YRead(reinterpret_cast<unsigned char*>(text), 0, 16, "FFFFFFFF", "FFFFFFFF", "");
       }},
      {"FindPort", [] { return FindPort(0, text); }},
      {"SM2_EncString", [] { return SM2_EncString("text", text, ""); }},
      {"SM2_DecString",
       [] {
         std::string cipher(2 * 98, 'A');
         return SM2_DecString(cipher.c_str(), plain, kPin, "");
       }},
  };
}

// A symlink planted at either lock's name: every call fails with RC_LOCK_FAILED and nothing
// reaches the key (before, the work went on without the lock).
TEST_F(LockRefused, APlantedLinkFailsEveryCallAndSendsNothing) {
  for (const char* name : {"hxvbrqa_lk", "ex_sim"}) {
    fs::remove_all(dir_ / "hxvbrqa_lk");
    fs::remove_all(dir_ / "ex_sim");
    ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / name).c_str()), 0);
    for (const RefusedCall& c : RefusedCalls()) {
      machine_.ClearTraffic();
      const bool string = std::strncmp(c.name, "SM2_", 4) == 0;
      if (std::string(name) == "ex_sim" && !string) continue;  // the others never take ex_sim
      EXPECT_EQ(c.call(), RC_LOCK_FAILED) << c.name << " with " << name;
      EXPECT_TRUE(machine_.Commands(0).empty()) << c.name << " with " << name;
      EXPECT_TRUE(machine_.Traffic().empty() || c.name == std::string("YRead"))
          << c.name << " touched a device with " << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

// A wait that fails: RC_LOCK_FAILED, the lock not released (it is not held) but closed.
TEST_F(LockRefused, AFailedWaitFailsTheCallAndClosesTheLock) {
  locks_.failWait = true;
  int a = 0, b = 0;
  EXPECT_EQ(GetID(&a, &b, ""), RC_LOCK_FAILED);
  EXPECT_EQ(locks_.waits, 1);
  EXPECT_EQ(locks_.releases, 0);
  EXPECT_EQ(locks_.closes, 1);
  EXPECT_TRUE(machine_.Commands(0).empty());
  locks_.failWait = false;
  EXPECT_EQ(GetID(&a, &b, ""), RC_OK);
  EXPECT_EQ(locks_.releases, 1);
}

// The string forms hold "ex_sim" once and the key lock around each of their pieces: three
// pieces, four holds, each released.
TEST_F(LockRefused, StringFormsHoldTheKeyLockForEachPiece) {
  char d[65], x[65], y[65];
  ASSERT_EQ(YT_GenKeyPair(d, x, y, ""), RC_OK);
  const std::string text(300, 'q');  // 301 bytes with the NUL: pieces of 128, 128 and 45
  std::vector<char> cipher(2 * (301 + 3 * 97) + 1);
  locks_.waits = locks_.releases = 0;
  ASSERT_EQ(SM2_EncString(text.c_str(), cipher.data(), ""), RC_OK);
  EXPECT_EQ(locks_.waits, 4);
  EXPECT_EQ(locks_.releases, 4);
  std::vector<char> plain(400);
  locks_.waits = locks_.releases = 0;
  ASSERT_EQ(SM2_DecString(cipher.data(), plain.data(), kPin, ""), RC_OK);
  EXPECT_EQ(locks_.waits, 4);
  EXPECT_EQ(std::string(plain.data()), text);
}

// --- two processes on one daemon -------------------------------------------------------------

// A started program; one still running when it goes out of scope (a failed assertion
// returned early) is killed, so that no test leaves a process behind.
struct Program {
  pid_t pid = -1;
  int out = -1;
  Program() = default;
  Program(pid_t p, int o) : pid(p), out(o) {}
  Program(Program&& other) noexcept : pid(other.pid), out(other.out) {
    other.pid = -1;
    other.out = -1;
  }
  Program& operator=(Program&&) = delete;
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

Program Start(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads a line of the program's output (or all of it, when `line` is false) and, when all is
// read, waits for it; a program that takes longer than `timeoutSeconds` is killed.
std::string Read(Program& p, bool line, int timeoutSeconds) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (p.out >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{p.out, POLLIN, 0};
    if (left.count() <= 0) {
      ::kill(p.pid, SIGKILL);
      break;
    }
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    if (::read(p.out, &c, 1) != 1) break;
    if (line && c == '\n') return text;
    text += c;
  }
  if (p.out >= 0) ::close(p.out);
  p.out = -1;
  if (p.pid > 0) ::waitpid(p.pid, nullptr, 0);
  p.pid = -1;
  return text;
}

const std::string kEmulator = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";
const std::string kInterleave = std::string(QUORBEL_TEST_PROGRAM_DIR) + "/lock_interleave";

// While one process encrypts and decrypts texts of several pieces, another asks for the chip
// identity: every answer it gets is the chip identity, and every round trip gives the text
// back (before, the other process's answers landed between a piece's request and its answer).
TEST(KeyLock, StringFormsNeverInterleaveWithAnotherProcesssKeyCalls) {
  TempDir dir;
  SharedDir locks;
  const std::string socket = dir / "sock";
  Program daemon = Start({kEmulator, "--socket", socket});
  ASSERT_EQ(Read(daemon, true, 10), "quorbel-emulator listening on " + socket);
  auto run = [&](std::vector<std::string> args, int timeout) {
    args.insert(args.begin(), {kInterleave, socket, locks.path});
    Program p = Start(args);
    return Read(p, false, timeout);
  };
  ASSERT_EQ(run({"setup"}, 30), "");
  const std::string reference = run({"chipid", "1"}, 30);
  ASSERT_EQ(reference.substr(reference.size() - 9), "failed 0\n") << reference;
  const std::string id = reference.substr(0, reference.find(' '));

  std::vector<std::string> prefix = {kInterleave, socket, locks.path};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), prefix.begin(), prefix.end());
    return args;
  };
  Program strings = Start(with({"strings", "120"}));
  Program chipIds = Start(with({"chipid", "1500"}));
  EXPECT_EQ(Read(chipIds, false, 120), id + " 1500\nfailed 0\n");
  EXPECT_EQ(Read(strings, false, 120), "0 0\n");
  ::kill(daemon.pid, SIGTERM);
  Read(daemon, false, 10);
}

}  // namespace
}  // namespace quorbel
