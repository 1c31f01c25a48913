// SPDX-License-Identifier: BSD-2-Clause
// The emulator daemon and its clients as a trust boundary and under crashes: requests and
// files of the wrong shape, other users' sockets and files, stalled peers, fork, SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/daemon/machine_description.h"
#include "emulator/daemon/server.h"
#include "emulator/daemon/state_file.h"
#include "emulator/daemon/traffic_log.h"
#include "emulator/daemon/wire.h"
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"
#include "quorbel_version.h"
#include "support/emulator_daemon.h"
#include "support/throwaway_user.h"

namespace quorbel {
namespace {

using nlohmann::json;
using test::users::Root;
using test::users::RunAs;
using test::users::SharedDir;
using test::users::TempDir;
using test::users::ThrowawayUser;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Daemon = test::EmulatorDaemon;
using test::ReadFile;
using test::WriteFile;

// The library over a daemon's machine in this process, with locks of its own folder.
class Library {
 public:
  Library(const std::string& socket, const std::string& lockDir)
      : locks_("/sys", "/dev", lockDir), machine_(socket), platform_(machine_, &locks_) {
    previous_ = SetPlatformOverride(&platform_);
  }
  ~Library() { SetPlatformOverride(previous_); }
  RemoteMachine& machine() { return machine_; }

 private:
  LinuxPlatform locks_;
  RemoteMachine machine_;
  EmulatedPlatform platform_;
  Platform* previous_;
};

// The address of the socket at `path`.
sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A raw connection to a socket, for peers that misbehave.
int ConnectTo(const std::string& path) {
  const sockaddr_un address = UnixAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket listening at `path`, for servers that misbehave; -1 when it cannot be made.
int ListenOn(const std::string& path) {
  const sockaddr_un address = UnixAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// --- requests of the wrong shape ----------------------------------------------------------

class DaemonRequests : public testing::Test {
 protected:
  DaemonRequests() {
    std::string error;
    EXPECT_TRUE(emu::BuildMachine(nullptr, &machine_, &layout_, &error)) << error;
    server_ = std::make_unique<emu::Server>(machine_, layout_, log_, nullptr);
  }
  emu::Machine machine_;
  emu::MachineLayout layout_;
  emu::TrafficLog log_;
  std::unique_ptr<emu::Server> server_;
};

// Each was an uncaught exception in the daemon (it aborted, skipping the final save), or
// could be: refused with ok:false instead.
TEST_F(DaemonRequests, MembersOfTheWrongTypeAreRefused) {
  const auto client = server_->Connect(1);
  const json requests[] = {
      {{"op", "state"}, {"secrets", "yes"}},
      {{"op", "state"}, {"secrets", 1}},
      {{"op", "state"}, {"secrets", nullptr}},
      {{"op", "state"}, {"key", 5}},
      {{"op", "fail"}, {"device", 7}, {"what", "open"}},
      {{"op", "fail"}, {"device", ""}, {"what", json::array()}},
      {{"op", "fail"}, {"device", ""}, {"what", "open"}, {"times", -1}},
      {{"op", "fail"}, {"device", ""}, {"what", "open"}, {"times", json::object()}},
      {{"op", "answer"}, {"code", "0x20"}, {"data", "00"}},
      {{"op", "answer"}, {"code", 32}, {"data", 0}},
      {{"op", "unplug"}, {"device", 1.5}},
      {{"op", "open"}, {"path", 3}},
      {{"op", "get_feature"}, {"id", "1"}, {"report_id", 1}, {"length", 9}},
      {{"op", 12}},
  };
  for (const json& request : requests) {
    json answer;
    ASSERT_NO_THROW(answer = server_->Handle(client, request)) << request;
    EXPECT_EQ(answer["ok"], false) << request;
  }
  EXPECT_EQ(server_->Handle(client, {{"op", "state"}, {"secrets", true}})["ok"], true);
}

// The daemon keeps serving after such a request, and still saves its state when stopped.
TEST(DaemonProcessRequests, AWrongTypeNeitherEndsTheDaemonNorSkipsTheSave) {
  TempDir dir;
  Daemon daemon(dir / "sock", {{"--state", dir / "state.json"}});
  ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
  EmulatorClient client(dir / "sock");
  auto refused = client.Call({{"op", "state"}, {"secrets", "yes"}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["ok"], false);
  {
    Library library(dir / "sock", dir.path);
    const unsigned char data[4] = {1, 2, 3, 4};
    ASSERT_EQ(YWrite(data, 10, 4, "FFFFFFFF", "FFFFFFFF", ""), RC_OK);
  }
  EXPECT_EQ(daemon.Stop(), 0) << daemon.output();
  EXPECT_NE(ReadFile(dir / "state.json").find("01020304"), std::string::npos);
}

// --- state files ---------------------------------------------------------------------------

std::string StateText(const json& format, const json& version) {
  return json{{"format", format}, {"version", version}, {"keys", json::object()}}.dump();
}

struct StateCase {
  const char* name;
  std::function<void(const TempDir&, const std::string& path)> make;
};

// Each is refused with a message and kept as it was (before: an abort, a version read as 1
// and the file rewritten, a hang at start, bad_alloc, a link replaced by a plain file).
TEST(DaemonStateFiles, WhatIsNotAStateFileIsRefusedAndKept) {
  const StateCase cases[] = {
      {"format_number", [](auto&, auto& p) { WriteFile(p, StateText(1, 1)); }},
      {"format_null", [](auto&, auto& p) { WriteFile(p, StateText(nullptr, 1)); }},
      {"version_past_32_bits",
       [](auto&, auto& p) { WriteFile(p, StateText("quorbel-emulator-state", 4294967297ull)); }},
      {"version_negative",
       [](auto&, auto& p) { WriteFile(p, StateText("quorbel-emulator-state", -1)); }},
      {"version_text",
       [](auto&, auto& p) { WriteFile(p, StateText("quorbel-emulator-state", "1")); }},
      {"fifo", [](auto&, auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link_to_dev_zero", [](auto&, auto& p) { fs::create_symlink("/dev/zero", p); }},
      {"link_to_a_good_state_file",
       [](auto& d, auto& p) {
         WriteFile(d / "real.json", StateText("quorbel-emulator-state", 1));
         fs::create_symlink(d / "real.json", p);
       }},
      {"directory", [](auto&, auto& p) { fs::create_directory(p); }},
      {"journal_damaged_in_the_middle",
       [](auto&, auto& p) {
         WriteFile(p, StateText("quorbel-emulator-state", 1));
         WriteFile(p + ".journal", "{\"keys\":{\"key0\":{\"pin\":7}}}\n{\"keys\":{}}\n");
       }},
      {"journal_a_link",
       [](auto& d, auto& p) {
         WriteFile(p, StateText("quorbel-emulator-state", 1));
         WriteFile(d / "other", "");
         fs::create_symlink(d / "other", p + ".journal");
       }},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "state.json";
    c.make(dir, path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const std::string text = S_ISREG(before.st_mode) ? ReadFile(path) : "";
    Daemon daemon(dir / "sock", {{"--state", path}});
    EXPECT_FALSE(daemon.listening());
    EXPECT_EQ(daemon.Wait(), 1) << daemon.output();
    EXPECT_NE(daemon.output().find(path), std::string::npos) << daemon.output();
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(ReadFile(path), text);
    }
  }
}

// A journal's last line cut short by a crash was never acknowledged: ignored. The lines
// before it are the later states of their keys.
TEST(DaemonStateFiles, JournalLinesOverTheStateFileAndACutLastLineIgnored) {
  TempDir dir;
  const std::string path = dir / "state.json";
  emu::KeyState first = emu::KeyState::Factory(), second = first;
  first.memory[0] = 0x11;
  second.memory[0] = 0x22;
  second.memory[1] = 0x33;
  WriteFile(path, json{{"format", "quorbel-emulator-state"},
                       {"version", 1},
                       {"keys", {{"key0", emu::KeyStateToJson(first, true)}}}}
                      .dump());
  const std::string line = json{{"keys", {{"key0", emu::KeyStateToJson(second, true)}}}}.dump();
  WriteFile(path + ".journal", line + "\n" + line.substr(0, line.size() / 2));
  emu::KeyState key = emu::KeyState::Factory();
  std::string error;
  emu::StateFile file(path);
  ASSERT_TRUE(file.Load({{"key0", &key}}, &error)) << error;
  EXPECT_EQ(key.memory[0], 0x22);
  EXPECT_EQ(key.memory[1], 0x33);
}

// Temporary copies of the state file left by a daemon killed while saving hold the secrets:
// removed at start. Other files are left alone.
TEST(DaemonStateFiles, LeftoverCopiesAreRemovedAtStart) {
  TempDir dir;
  const std::string path = dir / "state.json";
  for (const char* name : {"state.json.Ab12Cd", "state.json.zzzzzz"}) WriteFile(dir / name, "x");
  for (const char* name : {"state.json.keep", "state.json.Ab12Cd7", "other.json.Ab12Cd"}) {
    WriteFile(dir / name, "x");
  }
  Daemon daemon(dir / "sock", {{"--state", path}});
  ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
  EXPECT_FALSE(fs::exists(dir / "state.json.Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir / "state.json.zzzzzz"));
  for (const char* name : {"state.json.keep", "state.json.Ab12Cd7", "other.json.Ab12Cd"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

// --- acknowledged means durable ------------------------------------------------------------

// Every write the library was told succeeded is there after a SIGKILL at any moment (before,
// the last 0.2 s of writes were lost).
TEST(DaemonDurability, NoAcknowledgedWriteIsLostToSigkill) {
  TempDir dir;
  const std::string state = dir / "state.json";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Daemon> daemon =
        std::make_unique<Daemon>(dir / "sock", Daemon::Options{{"--state", state}});
    ASSERT_TRUE(daemon->listening()) << daemon->firstLine();
    unsigned char last[16] = {};
    int acknowledged = 0;
    {
      Library library(dir / "sock", dir.path);
      unsigned char before[16] = {};
      ASSERT_EQ(YRead(before, 0, 16, "FFFFFFFF", "FFFFFFFF", ""), RC_OK);
      if (round > 0) {
        EXPECT_EQ(before[0], static_cast<unsigned char>(round - 1));
      }
      std::atomic<bool> stop{false};
      std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
        stop = true;
        ::kill(daemon->pid(), SIGKILL);
      });
      for (int i = 0; !stop; ++i) {
        unsigned char block[16];
        std::memset(block, i & 0xFF, sizeof block);
        block[0] = static_cast<unsigned char>(round);
        block[1] = static_cast<unsigned char>(i >> 8);
        if (YWrite(block, 0, 16, "FFFFFFFF", "FFFFFFFF", "") != RC_OK) break;
        std::memcpy(last, block, sizeof last);
        ++acknowledged;
      }
      killer.join();
    }
    daemon.reset();
    ASSERT_GT(acknowledged, 0);
    Daemon again(dir / "sock", {{"--state", state}});
    ASSERT_TRUE(again.listening()) << again.firstLine();
    Library library(dir / "sock", dir.path);
    unsigned char kept[16] = {};
    ASSERT_EQ(YRead(kept, 0, 16, "FFFFFFFF", "FFFFFFFF", ""), RC_OK);
    // The last acknowledged write, or one the daemon made before it died without answering.
    EXPECT_TRUE(std::memcmp(kept, last, 16) == 0 ||
                (kept[0] == last[0] && (kept[1] << 8 | kept[2]) >= (last[1] << 8 | last[2])))
        << "acknowledged " << acknowledged << " writes, the last one lost";
  }
}

// --- the traffic log -------------------------------------------------------------------------

// The log carries the passwords: it is made afresh and owner-only, whatever stood at its path
// (before, an existing file kept its mode and owner).
TEST(DaemonTrafficLog, IsMadeAfreshOwnerOnly) {
  TempDir dir;
  const std::string log = dir / "log";
  WriteFile(log, "old");
  ::chmod(log.c_str(), 0644);
  struct stat before {};
  ::stat(log.c_str(), &before);
  std::string error;
  emu::TrafficLog traffic;
  ASSERT_TRUE(traffic.Open(log, &error)) << error;
  struct stat after {};
  ASSERT_EQ(::lstat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_size, 0);
}

TEST(DaemonTrafficLog, ALinkOrAnotherUsersFileIsRefused) {
  SharedDir dir;
  fs::create_symlink(dir / "target", dir / "link");
  emu::TrafficLog traffic;
  std::string error;
  EXPECT_FALSE(traffic.Open(dir / "link", &error));
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_NE(error.find(dir / "link"), std::string::npos);
  if (!Root()) GTEST_SKIP() << "needs root for a second user's file";
  ThrowawayUser other;
  ASSERT_TRUE(other.made());
  const std::string theirs = dir / "theirs";
  WriteFile(theirs, "");
  ::chmod(theirs.c_str(), 0666);
  ASSERT_EQ(::chown(theirs.c_str(), other.uid(), other.gid()), 0);
  EXPECT_FALSE(traffic.Open(theirs, &error));
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.uid());
  EXPECT_EQ(st.st_size, 0);
}

// --- core dumps -------------------------------------------------------------------------------

// A core would hold the keys' PINs and passwords. A daemon run as a plain user is not
// dumpable (its /proc files then belong to root) and has no core size.
TEST(DaemonCoreDumps, AreOffUnlessAsked) {
  if (!Root()) GTEST_SKIP() << "needs root to run the daemon as a throwaway user";
  ThrowawayUser user;
  ASSERT_TRUE(user.made());
  TempDir dir;
  ASSERT_EQ(::chown(dir.path.c_str(), user.uid(), user.gid()), 0);
  Daemon daemon(dir / "sock", {{}, &user});
  ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
  const std::string proc = "/proc/" + std::to_string(daemon.pid());
  struct stat st {};
  ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the daemon is dumpable";
  const std::string limits = ReadFile(proc + "/limits");
  const auto core = limits.find("Max core file size");
  ASSERT_NE(core, std::string::npos);
  std::istringstream line(limits.substr(core + 18));
  std::string soft, hard;
  line >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
}

// --- the client trusts no other user ---------------------------------------------------------

// A socket at the path that another user listens on (or made): the client sends nothing.
TEST(DaemonClientTrust, ASocketOfAnotherUserIsGivenNothing) {
  if (!Root()) GTEST_SKIP() << "needs root for a second user";
  ThrowawayUser other;
  ASSERT_TRUE(other.made());
  for (bool fileTheirs : {true, false}) {
    SCOPED_TRACE(fileTheirs ? "their socket" : "our socket file, their listener");
    SharedDir dir;
    const std::string path = dir / "sock";
    int received[2];
    ASSERT_EQ(::pipe(received), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t listener = ::fork();
    if (listener == 0) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const sockaddr_un address = UnixAddress(path);
      auto drop = [&] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(other.gid()) == 0 &&
               ::setuid(other.uid()) == 0;
      };
      // The peer's credentials are taken at listen(): drop to the other user before it.
      if ((fileTheirs && !drop()) ||
          ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          (!fileTheirs && !drop()) || ::listen(fd, 4) != 0) {
        ::_exit(1);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      int client = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      pollfd p{client, POLLIN, 0};
      long total = 0;
      while (client >= 0 && ::poll(&p, 1, 2000) > 0) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        total += n;
      }
      if (::write(received[1], &total, sizeof total) != static_cast<ssize_t>(sizeof total))
        ::_exit(1);
      ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EmulatorClient client(path);
    EXPECT_FALSE(client.Call({{"op", "open"}, {"path", "secret-pin-0000"}}).has_value());
    // Unblock the listener if the client did not connect at all.
    ::close(ConnectTo(path));
    long total = -1;
    ASSERT_EQ(::read(received[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
    EXPECT_EQ(total, 0) << "bytes were sent to another user's socket";
    ::waitpid(listener, nullptr, 0);
    for (int fd : {received[0], received[1], ready[0], ready[1]}) ::close(fd);
  }
}

// Without XDG_RUNTIME_DIR the default socket is in a folder of the user's own, mode 0700; a
// folder of that name made by someone else is refused.
TEST(DaemonClientTrust, TheDefaultSocketIsInAPrivateFolder) {
  if (!Root()) GTEST_SKIP() << "needs root for throwaway users";
  ThrowawayUser user, other;
  ASSERT_TRUE(user.made() && other.made());
  const int made = RunAs(&user, [] {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string error;
    if (!PrepareDefaultSocketFolder(&error)) return 1;
    const std::string path = DefaultEmulatorSocketPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0777) != 0700 || folder.rfind("/tmp/", 0) != 0) {
      return 2;
    }
    ::rmdir(folder.c_str());
    return 0;
  });
  EXPECT_EQ(made, 0);
  // The other user makes the folder first, open to all: refused, not used.
  const passwd* entry = ::getpwuid(user.uid());
  ASSERT_NE(entry, nullptr);
  const std::string folder = std::string("/tmp/quorbel-emulator-") + entry->pw_name;
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  ASSERT_EQ(::chown(folder.c_str(), other.uid(), other.gid()), 0);
  const int refused = RunAs(&user, [] {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string error;
    return PrepareDefaultSocketFolder(&error) ? 1 : 0;
  });
  EXPECT_EQ(refused, 0);
  ::rmdir(folder.c_str());
}

// --- stalled peers ---------------------------------------------------------------------------

// A server that takes connections and never answers.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) : fd_(ListenOn(path)) {}
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A daemon that never answers fails the call after the deadline instead of holding the key
// lock for ever.
TEST(DaemonStalls, AStalledDaemonFailsTheCallAfterItsDeadline) {
  TempDir dir;
  SilentServer server(dir / "sock");
  ASSERT_TRUE(server.ok());
  Library library(dir / "sock", dir.path);
  const auto start = Clock::now();
  int a = 0, b = 0;
  EXPECT_EQ(GetID(&a, &b, ""), RC_NO_KEY);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

// A client that sends a request a byte every second is dropped after the request deadline,
// and holds up no other client meanwhile (before, each byte renewed a 5 s wait per recv, for
// every client).
TEST(DaemonStalls, ATricklingClientHoldsUpNoOneAndIsDropped) {
  TempDir dir;
  Daemon daemon(dir / "sock", {});
  ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
  const int slow = ConnectTo(dir / "sock");
  ASSERT_GE(slow, 0);
  const std::string body = R"({"op":"time"})";
  const std::string request = std::string{static_cast<char>(body.size()), 0, 0, 0} + body;
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t i = 0; i < request.size() && !done; ++i) {
      if (::send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
  });
  Library library(dir / "sock", dir.path);
  int failures = 0;
  for (int i = 0; i < 12; ++i) {
    int a = 0, b = 0;
    if (GetID(&a, &b, "") != RC_OK) ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(failures, 0);
  // By now (over 6 s) the slow client's request is past its deadline: the daemon hung up.
  pollfd p{slow, POLLIN, 0};
  char c;
  EXPECT_EQ(::poll(&p, 1, 10'000), 1);
  EXPECT_EQ(::recv(slow, &c, 1, MSG_DONTWAIT), 0);
  done = true;
  trickle.join();
  ::close(slow);
}

// CPU time (user and system) of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::istringstream stat(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Out of descriptors with idle clients holding them: the daemon does not spin (before: 100 %
// CPU), and a new client is served (an idle one makes room).
TEST(DaemonStalls, OutOfDescriptorsItNeitherSpinsNorStarvesNewClients) {
  TempDir dir;
  Daemon daemon(dir / "sock", {{}, nullptr, 32});
  ASSERT_TRUE(daemon.listening()) << daemon.firstLine();
  std::vector<int> idle;
  for (int i = 0; i < 60; ++i) {
    const int fd = ConnectTo(dir / "sock");
    if (fd >= 0) idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = CpuTicks(daemon.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long spent = CpuTicks(daemon.pid()) - before;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  EXPECT_LT(spent, ticks / 2) << "the daemon spins with its descriptors used up";
  {
    Library library(dir / "sock", dir.path);
    int a = 0, b = 0;
    EXPECT_EQ(GetID(&a, &b, ""), RC_OK);
  }
  for (int fd : idle) ::close(fd);
}

// --- fork ------------------------------------------------------------------------------------

// A server that answers every request after a pause, so that a call is in progress for a while.
class SlowServer {
 public:
  explicit SlowServer(const std::string& path) : fd_(ListenOn(path)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      std::vector<std::thread> served;
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) break;
        served.emplace_back([client] {
          while (auto request = emu::wire::ReceiveMessage(client)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (!emu::wire::SendMessage(
                    client, {{"ok", true}, {"version", QUORBEL_VERSION_STRING}, {"seconds", 7}})) {
              break;
            }
          }
          ::close(client);
        });
      }
      for (auto& t : served) t.join();
    });
  }
  ~SlowServer() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

// A child forked while another thread is inside a call uses a connection of its own and is
// not held up by the parent's turn (before: it hung for ever, 24 of 60 children).
TEST(DaemonFork, AChildForkedDuringACallMakesItsOwnCalls) {
  TempDir dir;
  const std::string path = dir / "sock";
  SlowServer server(path);
  RemoteMachine machine(path);
  for (int round = 0; round < 4; ++round) {
    std::thread caller([&] { EXPECT_EQ(machine.CalendarTimeSeconds(), 7); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the call
    const int status = RunAs(
        nullptr, [&] { return machine.CalendarTimeSeconds() == 7 ? 0 : 1; }, 20);
    caller.join();
    EXPECT_EQ(status, 0) << "round " << round;
  }
}

// A process killed while it holds the key lock frees it, even though a child it forked
// meanwhile lives on (before: the child's copy of the descriptor kept the lock held).
TEST(DaemonFork, AChildDoesNotKeepItsParentsLock) {
  SharedDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    LinuxPlatform platform("/sys", "/dev", dir.path);
    const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
    if (lock == kNoLock || !platform.WaitNamedLock(lock)) ::_exit(1);
    if (::fork() == 0) {
      const pid_t self = ::getpid();
      if (::write(ready[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self)) ::_exit(1);
      ::sleep(30);
      ::_exit(0);
    }
    ::pause();
  }
  pid_t child = -1;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  const int taken = RunAs(nullptr, [&] {
    LinuxPlatform platform("/sys", "/dev", dir.path);
    const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
    if (lock == kNoLock) return 1;
    const int got = ::flock(static_cast<int>(lock - 1), LOCK_EX | LOCK_NB);
    return got == 0 ? 0 : 2;
  });
  EXPECT_EQ(taken, 0);
  ::kill(child, SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace quorbel
