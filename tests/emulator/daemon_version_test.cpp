// SPDX-License-Identifier: BSD-2-Clause
// The daemon's operations as both sides know them, and the version each side says first.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "emulator/daemon/machine_description.h"
#include "emulator/daemon/operations.h"
#include "emulator/daemon/server.h"
#include "emulator/daemon/wire.h"
#include "platform/emulated/remote_machine.h"
#include "quorbel_version.h"

namespace quorbel {
namespace {

using nlohmann::json;
namespace wire = emu::wire;

// A counted operation is logged under the name its request carries, and every operation the
// machine counts, but the named locks that stay in the clients' system, is served.
TEST(DaemonOperations, EachCountedOperationIsLoggedUnderItsRequestName) {
  std::set<emu::Op> served;
  for (const wire::CallSpec& spec : wire::kCalls) {
    EXPECT_EQ(wire::CallNamed(spec.name), spec.call) << spec.name;
    if (!spec.op) continue;
    EXPECT_STREQ(emu::OpName(*spec.op), spec.name);
    EXPECT_TRUE(served.insert(*spec.op).second) << spec.name;
  }
  for (emu::Op op :
       {emu::Op::kLockCreate, emu::Op::kLockWait, emu::Op::kLockRelease, emu::Op::kLockClose}) {
    EXPECT_FALSE(served.count(op)) << emu::OpName(op);
    served.insert(op);
  }
  EXPECT_EQ(served.size(), static_cast<std::size_t>(emu::Op::kLockClose) + 1);
  EXPECT_EQ(wire::CallNamed(wire::kHello), std::nullopt);
}

std::string Error(const json& answer) {
  return answer.value("error", "");
}

TEST(DaemonVersion, TheDaemonServesNoClientBeforeItSaysItsOwnVersion) {
  emu::Machine machine;
  emu::MachineLayout layout;
  std::string error;
  ASSERT_TRUE(emu::BuildMachine(nullptr, &machine, &layout, &error)) << error;
  emu::TrafficLog log;
  emu::Server server(machine, layout, log, nullptr);
  const auto client = server.Connect(100, /*greets=*/true);
  const json list = {{"op", "drive_list"}};
  EXPECT_FALSE(server.Handle(client, list).value("ok", true));
  json answer = server.Handle(client, {{"op", wire::kHello}, {"version", "0.0.1"}});
  EXPECT_FALSE(answer.value("ok", true));
  EXPECT_NE(Error(answer).find("0.0.1"), std::string::npos) << answer;
  EXPECT_NE(Error(answer).find(QUORBEL_VERSION_STRING), std::string::npos) << answer;
  EXPECT_FALSE(server.Handle(client, list).value("ok", true));
  answer = server.Handle(client, {{"op", wire::kHello}, {"version", QUORBEL_VERSION_STRING}});
  EXPECT_TRUE(answer.value("ok", false)) << answer;
  EXPECT_EQ(answer.value("version", ""), QUORBEL_VERSION_STRING);
  EXPECT_TRUE(server.Handle(client, list).value("ok", false));
}

// A daemon on a socket of the test's own that answers every request with `answer`.
class FakeDaemon {
 public:
  explicit FakeDaemon(const json& answer) {
    char pattern[] = "/tmp/quorbel_version_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      return;
    }
    thread_ = std::thread([this, answer] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) break;
        while (auto request = wire::ReceiveMessage(client)) {
          requests_.push_back((*request)["op"]);
          if (!wire::SendMessage(client, answer)) break;
        }
        ::close(client);
      }
    });
  }
  ~FakeDaemon() {
    Stop();
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }
  // The "op" of every request it was sent, once it has stopped.
  const std::vector<json>& Stop() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  std::vector<json> requests_;
  std::string dir_, path_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(DaemonVersion, TheClientSpeaksToNoDaemonOfAnotherVersion) {
  const json answers[] = {
      {{"ok", true}, {"version", "0.0.1"}, {"drives", json::array()}},  // a newer or older one
      {{"ok", false}, {"error", "unknown command hello"}},              // one before the hello
  };
  for (const json& answer : answers) {
    FakeDaemon daemon(answer);
    ASSERT_FALSE(daemon.path().empty());
    std::string refusal;
    {
      EmulatorClient client(daemon.path());
      EXPECT_EQ(client.Call({{"op", "drive_list"}}), std::nullopt) << answer;
      refusal = client.refusal();
    }
    EXPECT_NE(refusal.find(QUORBEL_VERSION_STRING), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(answer.value("version", "unknown")), std::string::npos) << refusal;
    // Nothing but the version was said to it.
    EXPECT_EQ(daemon.Stop(), std::vector<json>{wire::kHello});
  }
}

}  // namespace
}  // namespace quorbel
