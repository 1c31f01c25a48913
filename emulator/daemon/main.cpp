// SPDX-License-Identifier: BSD-2-Clause
// quorbel-emulator: the emulator's machine served over a Unix socket, and its control channel.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "emulator/address/emulator_address.h"
#include "emulator/daemon/listen_socket.h"
#include "emulator/daemon/machine_description.h"
#include "emulator/daemon/server.h"
#include "emulator/daemon/state_file.h"
#include "emulator/daemon/traffic_log.h"
#include "emulator/daemon/wire.h"
#include "emulator/machine.h"
#include "quorbel_version.h"

namespace {

using nlohmann::json;
using namespace quorbel::emu;

struct ServeOptions {
  std::string socket;
  std::string state;
  std::string machine;
  std::string log;
};

int Fail(const std::string& message, int status = 1) {
  std::cerr << "quorbel-emulator: " << message << "\n";
  return status;
}

// The daemon holds every key's passwords, PIN and private key: no core dump of it is left
// for others to read, unless QUORBEL_EMULATOR_CORE_DUMPS=1 asks for them (to debug it).
void KeepSecretsOutOfCoreDumps() {
  const char* asked = std::getenv("QUORBEL_EMULATOR_CORE_DUMPS");
  if (asked && std::string(asked) == "1") return;
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

int Serve(const ServeOptions& options) {
  KeepSecretsOutOfCoreDumps();
  json description;
  if (!options.machine.empty()) {
    std::ifstream in(options.machine);
    if (!in) return Fail("cannot read the machine description " + options.machine);
    std::stringstream text;
    text << in.rdbuf();
    description = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (description.is_discarded()) return Fail(options.machine + " is not valid JSON");
  }
  Machine machine;
  MachineLayout layout;
  std::string error;
  if (!BuildMachine(options.machine.empty() ? nullptr : &description, &machine, &layout, &error)) {
    return Fail(error);
  }

  std::unique_ptr<StateFile> state;
  std::string startWarning;  // said after the first line, which names the socket
  std::map<std::string, KeyState*> keys;
  std::map<std::string, const KeyState*> constKeys;
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    keys[layout.keys[i]] = &machine.key(static_cast<int>(i)).state;
    constKeys[layout.keys[i]] = keys[layout.keys[i]];
  }
  if (!options.state.empty()) {
    state = std::make_unique<StateFile>(options.state);
    state->RemoveLeftovers();
    // Written back at once (the journal folded in), so that a state file that cannot be
    // written shows now and not when the keys' state would be lost. A disk without room for
    // it is no such fault: the journal keeps what it holds, and the daemon serves the keys,
    // refusing their changes until there is room.
    if (!state->Load(keys, &error)) return Fail(error);
    if (!state->OpenJournal(&error) && !state->failedForRoom()) return Fail(error);
    if (!state->Save(constKeys, &error)) {
      if (!state->failedForRoom()) return Fail(error);
      startWarning = error + "; starting with the journal as it is";
    }
  }

  TrafficLog log;
  if (!options.log.empty() && !log.Open(options.log, &error)) return Fail(error);

  // SIGINT and SIGTERM arrive as a readable descriptor, so the server stops between requests.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block signals");
  int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return Fail("cannot make a signal descriptor");
  signal(SIGPIPE, SIG_IGN);

  ListenSocket socket;
  const std::string path = quorbel::emulator_address::EmulatorSocketPath(options.socket);
  if (path == quorbel::emulator_address::DefaultSocketPath() &&
      !quorbel::emulator_address::PrepareDefaultSocketFolder(&error)) {
    return Fail(error);
  }
  if (!socket.Open(path, &error)) return Fail(error);
  std::cout << "quorbel-emulator listening on " << path << std::endl;
  if (!startWarning.empty()) std::cerr << "quorbel-emulator: " << startWarning << "\n";

  Server server(machine, layout, log, state.get());
  bool saved = server.Run(socket.fd(), stopFd);
  socket.Close();
  ::close(stopFd);
  return saved ? 0 : 1;
}

// --- the control channel ------------------------------------------------------------------

int Control(const std::string& socketPath, const json& request) {
  const std::string path = quorbel::emulator_address::EmulatorSocketPath(socketPath);
  const int fd = wire::Connect(path);
  std::optional<json> answer;
  if (fd >= 0 &&
      wire::SendMessage(fd, {{"op", wire::kHello}, {"version", QUORBEL_VERSION_STRING}})) {
    answer = wire::ReceiveMessage(fd);
  }
  if (answer && answer->value("ok", false) &&
      answer->value("version", "") != QUORBEL_VERSION_STRING) {
    answer = json{{"ok", false},
                  {"error", "the emulator at " + path + " is of version " +
                                answer->value("version", "(none)") + ", this control of version " +
                                QUORBEL_VERSION_STRING}};
  } else if (answer && answer->value("ok", false)) {
    answer = wire::SendMessage(fd, request) ? wire::ReceiveMessage(fd) : std::nullopt;
  }
  if (fd >= 0) ::close(fd);
  // As the tool says it: a daemon to start, not a key that failed.
  if (!answer) return Fail("no daemon answers at " + path, 2);
  if (!answer->value("ok", false)) return Fail(answer->value("error", "the emulator refused"));
  if (request["op"] == "state") {
    std::cout << (*answer)["keys"].dump(2) << "\n";
  } else if (request["op"] == "overlaps") {
    std::cout << (*answer)["overlaps"] << "\n";
  }
  return 0;
}

struct BadArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole number as C writes it (81, 0x51), or BadArgument naming what it was for.
unsigned long Number(const std::string& text, const char* what) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size()) throw BadArgument(std::string(what) + ": " + text);
  return value;
}

// "always" or a positive count.
json Times(const std::string& text) {
  if (text == "always") return "always";
  return Number(text, "--times must be a count or always");
}

constexpr char kVersion[] = "quorbel-emulator " QUORBEL_VERSION_STRING;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "quorbel-emulator: emulated USB keys served over a Unix socket for libquorbel-emu "
      "and the quorbel tool"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", kVersion);
  ServeOptions serve;
  app.add_option("--socket", serve.socket,
                 "socket to listen on, and for ctl to reach (default: $QUORBEL_EMULATOR, else "
                 "$XDG_RUNTIME_DIR/quorbel-emulator.sock, else quorbel-emulator.sock in "
                 "/tmp/quorbel-emulator-<user>/, a folder of mode 0700)");
  app.add_option("--state", serve.state, "file the keys' state is kept in across restarts");
  app.add_option("--machine", serve.machine,
                 "JSON description of keys, HID devices and drives (default: one key, HID and "
                 "key disk E:)");
  app.add_option("--log", serve.log, "traffic log: one JSON line per device operation");

  CLI::App* ctl = app.add_subcommand("ctl", "control a running emulator");
  ctl->require_subcommand(1);
  std::string ctlSocket;
  ctl->add_option("--socket", ctlSocket,
                  "the emulator's socket (default: the one given before ctl, else as for serving)");
  json request;

  std::string device, what, key, data, times = "1", code;
  bool secrets = false;
  CLI::App* fail = ctl->add_subcommand("fail", "make the next operation OP of DEVICE fail");
  fail->add_option("device", device, "hid0, hid1, ..., a drive as E:, or \"\" for any")->required();
  fail->add_option("op", what, "open, close, caps, attributes, set_feature, get_feature, scsi, ...")
      ->required();
  fail->add_option("--times", times, "how many times (a number, or always)");
  fail->callback([&] {
    request = {{"op", "fail"}, {"device", device}, {"what", what}, {"times", Times(times)}};
  });

  CLI::App* answer = ctl->add_subcommand("answer", "answer command CODE with chosen bytes");
  answer->add_option("code", code, "the command code, as 0x51 or 81")->required();
  answer->add_option("bytes", data, "the answer as hexadecimal text")->required();
  answer->add_option("--key", key, "the key (default: the first)");
  answer->add_option("--times", times, "how many times (a number, or always)");
  answer->callback([&] {
    request = {{"op", "answer"},
               {"code", Number(code, "the command code must be a number such as 0x53")},
               {"data", data},
               {"times", Times(times)}};
    if (!key.empty()) request["key"] = key;
  });

  for (const char* name : {"unplug", "replug"}) {
    CLI::App* plug = ctl->add_subcommand(
        name, std::string(name) + " a device (a key's face stands for the whole key)");
    plug->add_option("device", device, "key0, hid0, E:, ...")->required();
    plug->callback([&, name] { request = {{"op", name}, {"device", device}}; });
  }

  CLI::App* state = ctl->add_subcommand("state", "show the keys' state");
  state->add_option("--key", key, "only this key");
  state->add_flag("--secrets", secrets, "also show passwords, PIN, private key and cipher keys");
  state->callback([&] {
    request = {{"op", "state"}, {"secrets", secrets}};
    if (!key.empty()) request["key"] = key;
  });

  ctl->add_subcommand("overlaps", "how often two clients held devices open at the same time")
      ->callback([&] {
        request = {{"op", "overlaps"}};
      });
  CLI::App* reset = ctl->add_subcommand(
      "reset",
      "put KEY back in its factory state, as the machine description gives it: PIN (with all its "
      "tries), passwords, memory, key pair and disk modes");
  reset->add_option("key", key, "the key's name: key0, ...")->required();
  reset->callback([&] { request = {{"op", "reset"}, {"key", key}}; });

  ctl->add_subcommand("clear", "forget every fault and chosen answer")->callback([&] {
    request = {{"op", "clear"}};
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The tool's statuses, not the parser's own numbers: 0 for help and version, 2 for a
    // command line to correct.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const BadArgument& e) {
    return Fail(e.what(), 2);
  }
  if (ctl->parsed()) return Control(ctlSocket.empty() ? serve.socket : ctlSocket, request);
  return Serve(serve);
}
