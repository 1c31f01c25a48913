// The quorbel tool, run as its own process: each command against an emulated key, its JSON
// parsed back, failures' exit status and message, the real platform without a key, the demo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/key_state.h"
#include "support/hex.h"

namespace {

const std::string kTool = std::string(QUORBEL_BINARY_DIR) + "/quorbel";
// The emulated key's factory passwords and PIN, as the tool takes them.
std::string PasswordText(const std::array<std::uint8_t, 8>& block) {
  return quorbel::test::ToHex(block.data(), 4) + ":" + quorbel::test::ToHex(block.data() + 4, 4);
}
const std::string kReadPassword = PasswordText(quorbel::emu::kFactoryReadPassword);
const std::string kWritePassword = PasswordText(quorbel::emu::kFactoryWritePassword);
const std::string kFactoryPin(quorbel::emu::kFactoryPin.begin(), quorbel::emu::kFactoryPin.end());

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
  nlohmann::json Json() const { return nlohmann::json::parse(out); }
};

// Runs `program` with `args`, feeding `input` to its standard input.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "") {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  ToolRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(kTool, args, input);
}

// The tool against a key emulated inside its own process: every run starts from a factory key.
ToolRun Emulated(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--embedded-emulator", "--json"});
  return RunTool(args, input);
}

std::string Describe(const ToolRun& run) {
  return "stdout: " + run.out + "\nstderr: " + run.err;
}

// The emulator daemon with a fresh key, for commands whose effect a later run reads back.
class DaemonCli : public testing::Test {
 protected:
  void SetUp() override {
    if (access(daemon_.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << daemon_ << " in this build";
    const std::string& daemon = daemon_;
    dir_ = testing::TempDir() + "cli_daemon_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    socket_ = dir_ + "/emu.sock";
    std::string state = dir_ + "/state.json";
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(daemon.c_str(), daemon.c_str(), "--socket", socket_.c_str(), "--state", state.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(socket_)) << "the daemon did not start";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Runs the tool against the daemon, with JSON output; asserts nothing.
  ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--emulator", socket_, "--json"});
    return RunTool(args, input);
  }
  // Runs it and expects success; gives the JSON object.
  nlohmann::json Ok(std::vector<std::string> args, const std::string& input = "") {
    ToolRun run = Tool(std::move(args), input);
    EXPECT_EQ(run.status, 0) << Describe(run);
    return run.status == 0 ? run.Json() : nlohmann::json::object();
  }

  // Tells the running daemon what to do next (a fault, an unplugged key).
  void Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"ctl", "--socket", socket_});
    ToolRun run = RunProgram(daemon_, args);
    ASSERT_EQ(run.status, 0) << Describe(run);
  }

  const std::string daemon_ = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace

// --- each command against the emulated key, its JSON read back -------------------------------

struct JsonCase {
  std::string name;
  std::vector<std::string> args;
  std::string key;       // a member of the JSON object
  nlohmann::json value;  // its value
};

void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandJson : public testing::TestWithParam<JsonCase> {};

TEST_P(CommandJson, SucceedsAndReportsTheValue) {
  const JsonCase& c = GetParam();
  ToolRun run = Emulated(c.args);
  ASSERT_EQ(run.status, 0) << Describe(run);
  nlohmann::json j = run.Json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j[c.key], c.value) << j.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandJson,
    testing::Values(JsonCase{"List", {"list"}, "found", 2},
                    JsonCase{"InfoId", {"info"}, "id", "5152424C00000001"},
                    JsonCase{"InfoChipId", {"info"}, "chip_id", "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"},
                    JsonCase{"InfoVersion", {"info"}, "version", 0x23},
                    JsonCase{"Reset", {"reset"}, "ok", true},
                    JsonCase{"ReadFactoryZeros",
                             {"read", "-a", "2016", "-n", "4", "-p", kReadPassword},
                             "hex",
                             "00000000"},
                    JsonCase{"WriteText",
                             {"write", "-a", "0", "--text", "hello", "-p", kWritePassword},
                             "written",
                             5},
                    JsonCase{"WriteHex",
                             {"write", "-a", "10", "--hex", "01 02 03", "-p", kWritePassword},
                             "written",
                             3},
                    JsonCase{"PasswdRead",
                             {"passwd", "read", "-p", kWritePassword, "--new", "1:2"},
                             "changed",
                             true},
                    JsonCase{"RegisterWriteOnly",
                             {"register", "write", "0x10", "--form", "2", "--no-read"},
                             "value",
                             16},
                    JsonCase{"CipherLoad",
                             {"cipher", "load", "-k", "00112233445566778899AABBCCDDEEFF"},
                             "loaded",
                             true},
                    JsonCase{"CipherHostTea",
                             {"cipher", "encrypt", "--host", "--block", "0000000000000000", "-k",
                              "00000000000000000000000000000000"},
                             "hex",
                             "0A3AEA4140A9BA94"},
                    JsonCase{"Sm3Text",
                             {"sm3", "hash", "--text", "abc"},
                             "sm3",
                             "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
                    JsonCase{"Sm3Hex",
                             {"sm3", "hash", "--hex", "616263"},
                             "sm3",
                             "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
                    JsonCase{"KeySm2Pin",
                             {"key-sm2", "pin", "--pin", kFactoryPin, "--new-pin", "1234"},
                             "changed",
                             true},
                    JsonCase{"ModeIsReadOnly", {"mode", "is-read-only", "E:"}, "read_only", false},
                    JsonCase{
                        "ModeReadOnly", {"mode", "read-only", "--key", "\\\\.\\E:"}, "ok", true},
                    JsonCase{"ModeHidOnly", {"mode", "hid-only", "on"}, "hid_only", "on"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

TEST(Cli, ReadShowsAHexDumpOnTheTerminal) {
  ToolRun run =
      RunTool({"--embedded-emulator", "read", "-a", "0", "-n", "20", "-p", kReadPassword});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_NE(run.out.find("0000  00 00 00"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0010  00 00 00 00"), std::string::npos) << run.out;
}

TEST(Cli, ReadWritesRawBytesToAFile) {
  std::string file = testing::TempDir() + "cli_read.bin";
  ToolRun run = Emulated({"read", "-a", "0", "-n", "100", "-p", kReadPassword, "--out", file});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(std::filesystem::file_size(file), 100u);
}

TEST(Cli, TheKeysCipherMatchesTheHostTwin) {
  // A factory key holds the all-zero cipher key.
  ToolRun onKey = Emulated({"cipher", "encrypt", "--block", "0102030405060708"});
  ToolRun onHost = Emulated(
      {"cipher", "encrypt", "--host", "--block", "0102030405060708", "-k", std::string(32, '0')});
  ASSERT_EQ(onKey.status, 0) << Describe(onKey);
  ASSERT_EQ(onHost.status, 0) << Describe(onHost);
  EXPECT_EQ(onKey.Json()["hex"], onHost.Json()["hex"]);

  ToolRun text = Emulated({"cipher", "encrypt", "--text", "a text of some length"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  ToolRun back =
      Emulated({"cipher", "decrypt", "--hex", text.Json()["hex"], "-k", std::string(32, '0')});
  ASSERT_EQ(back.status, 0) << Describe(back);
  EXPECT_EQ(back.Json()["text"], "a text of some length");
}

TEST(Cli, HostSm2KeysSignVerifyEncryptDecrypt) {
  std::string keyFile = testing::TempDir() + "cli_sm2_private";
  std::filesystem::remove(keyFile);
  ToolRun gen = Emulated({"sm2", "keygen", "--private-out", keyFile});
  ASSERT_EQ(gen.status, 0) << Describe(gen);
  nlohmann::json pair = gen.Json();
  EXPECT_FALSE(pair.contains("private_key")) << "shown without --show-private";
  EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string x = pair["x"], y = pair["y"];
  std::string d;
  std::ifstream(keyFile) >> d;
  EXPECT_EQ(d.size(), 64u);
  EXPECT_EQ(gen.out.find(d), std::string::npos);

  const std::string at = "@" + keyFile;
  ToolRun sig =
      Emulated({"sm2", "sign", "--id", "1234567812345678", "-m", "msg", "--private-key", at});
  ASSERT_EQ(sig.status, 0) << Describe(sig);
  std::string signature = sig.Json()["signature"];
  ToolRun ok = Emulated({"sm2", "verify", "--id", "1234567812345678", "-m", "msg", "--x", x, "--y",
                         y, "--signature", signature});
  EXPECT_EQ(ok.status, 0) << Describe(ok);
  ToolRun bad = Emulated({"sm2", "verify", "--id", "1234567812345678", "-m", "other", "--x", x,
                          "--y", y, "--signature", signature});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.Json()["error"]["name"], "RC_SM2_VERIFY");

  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text form" : "buffer form");
    std::vector<std::string> enc = {"sm2", "encrypt", "--x", x, "--y", y};
    enc.insert(enc.end(), {text ? "--text" : "--hex", text ? "plain words" : "00FF10"});
    ToolRun c = Emulated(enc);
    ASSERT_EQ(c.status, 0) << Describe(c);
    std::vector<std::string> dec = {"sm2",           "decrypt",       "--hex",
                                    c.Json()["hex"], "--private-key", "-"};
    if (text) dec.push_back("--text");
    ToolRun p = Emulated(dec, d + "\n");
    ASSERT_EQ(p.status, 0) << Describe(p);
    if (text) {
      EXPECT_EQ(p.Json()["text"], "plain words");
    } else {
      EXPECT_EQ(p.Json()["hex"], "00FF10");
    }
  }
}

TEST(Cli, RandomGivesTheBytesAsked) {
  ToolRun run = Emulated({"sm2", "random", "-n", "33"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.Json()["hex"].get<std::string>().size(), 66u);
  EXPECT_EQ(Emulated({"sm2", "random", "-n", "0"}).status, 2);
}

TEST(Cli, KeyGeneratedPairStaysSecretUnlessAsked) {
  ToolRun hidden = Emulated({"key-sm2", "keygen"});
  ASSERT_EQ(hidden.status, 0) << Describe(hidden);
  EXPECT_FALSE(hidden.Json().contains("private_key"));
  EXPECT_EQ(hidden.Json()["x"].get<std::string>().size(), 64u);
  ToolRun shown = Emulated({"key-sm2", "keygen", "--show-private"});
  ASSERT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_EQ(shown.Json()["private_key"].get<std::string>().size(), 64u);
}

// --- failures: exit status, the result code's name and number, and a hint ----------------------

struct FailureCase {
  std::string label;
  std::vector<std::string> args;
  int status;
  std::string name;     // the result code's name in the JSON error ("" for usage errors)
  std::string message;  // in the text on standard error
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.label;
}

class CommandFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CommandFailure, ExitsNonZeroWithAnActionableMessage) {
  const FailureCase& c = GetParam();
  ToolRun run = Emulated(c.args);
  EXPECT_EQ(run.status, c.status) << Describe(run);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  if (!c.name.empty()) {
    nlohmann::json j = run.Json();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"]["name"], c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandFailure,
    testing::Values(
        FailureCase{"WrongReadPassword",
                    {"read", "-a", "0", "-n", "8", "-p", "1:2"},
                    1,
                    "RC_READ_REFUSED",
                    "RC_READ_REFUSED (-83): the key refused the read: is the read password right?"},
        FailureCase{"WrongWritePassword",
                    {"write", "-a", "0", "--text", "x", "-p", "1:2"},
                    1,
                    "RC_COMMAND_REFUSED",
                    "RC_COMMAND_REFUSED (-82)"},
        FailureCase{"ReadPastUserMemory",
                    {"read", "-a", "2038", "-n", "4", "-p", kReadPassword},
                    1,
                    "RC_ADDRESS_RANGE",
                    "(-81)"},
        FailureCase{"NoSuchKeyPath",
                    {"--key", "/nonexistent/hidraw9", "info"},
                    1,
                    "RC_NO_KEY",
                    "RC_NO_KEY (-92): no key found"},
        FailureCase{"NoKeyPair", {"key-sm2", "pubkey"}, 1, "RC_STATUS_MARK", "(-50)"},
        FailureCase{"WrongPin",
                    {"key-sm2", "pin", "--pin", "wrong", "--new-pin", "x"},
                    1,
                    "RC_PIN_REFUSED",
                    "(-24)"},
        FailureCase{
            "MissingPassword", {"read", "-a", "0", "-n", "8"}, 2, "", "--password is required"},
        FailureCase{"PasswordNotHex",
                    {"read", "-a", "0", "-n", "8", "-p", "nothex:1"},
                    2,
                    "",
                    "hex digits"},
        FailureCase{"HexNotHex", {"sm3", "hash", "--hex", "0G"}, 2, "", "not a hex digit"},
        FailureCase{"KeygenWithoutDestination",
                    {"sm2", "keygen"},
                    2,
                    "",
                    "--private-out FILE or --show-private"},
        FailureCase{"ShortCipherKey", {"cipher", "load", "-k", "0011"}, 2, "", "32 hex digits"},
        FailureCase{"DriveMissing", {"mode", "is-read-only"}, 2, "", "give the drive"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST(Cli, SecretsFromStandardInputAreNotEchoed) {
  ToolRun run =
      Emulated({"passwd", "write", "-p", "-", "--new", "-"}, kWritePassword + "\nCAFE:F00D\n");
  ASSERT_EQ(run.status, 0) << Describe(run);
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find("CAFE"), std::string::npos) << *text;
    EXPECT_EQ(text->find(kWritePassword.substr(0, 8)), std::string::npos) << *text;
  }
}

// Reads from a terminal's master side until `text` arrives (or the child is done).
bool ReadUntil(int master, const std::string& text, std::string* seen) {
  while (seen->find(text) == std::string::npos) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0) return false;
    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(Cli, SecretsTypedAtATerminalAreNotEchoed) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(kTool.c_str(), kTool.c_str(), "--embedded-emulator", "passwd", "write", "-p", "-",
          "--new", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // Each secret is typed only once its prompt shows, that is once echo is off.
  ASSERT_TRUE(ReadUntil(master, "current write password: ", &seen)) << seen;
  std::string line = kWritePassword + "\n";
  ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_TRUE(ReadUntil(master, "new write password: ", &seen)) << seen;
  ASSERT_EQ(write(master, "ABCD1234:5678EF90\n", 18), 18);
  ReadUntil(master, "password changed", &seen);
  // Read to the end of the tool's output (its exit closes the terminal); a tool still waiting
  // for input after 10 s is killed, so the wait cannot hang.
  if (ReadUntil(master, std::string(1, '\0'), &seen)) ADD_FAILURE() << "a NUL on the terminal";
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("write password changed"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(kWritePassword), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ABCD1234"), std::string::npos) << seen;
}

TEST(Cli, EveryCommandHasHelp) {
  for (std::vector<std::string> cmd : std::vector<std::vector<std::string>>{{"list"},
                                                                            {"info"},
                                                                            {"read"},
                                                                            {"write"},
                                                                            {"passwd"},
                                                                            {"register", "write"},
                                                                            {"cipher", "encrypt"},
                                                                            {"sm2", "sign"},
                                                                            {"sm3", "hash"},
                                                                            {"key-sm2", "verify"},
                                                                            {"mode", "hid-only"},
                                                                            {"demo"}}) {
    cmd.push_back("--help");
    ToolRun run = RunTool(cmd);
    EXPECT_EQ(run.status, 0) << cmd[0];
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << cmd[0];
  }
}

// --- the machine's real platform: no key is attached to the build machines --------------------

TEST(Cli, ListOnTheRealPlatformSaysNoKeyIsAttached) {
  ToolRun text = RunTool({"list"});
  EXPECT_EQ(text.status, 0) << Describe(text);
  EXPECT_NE(text.out.find("no key found"), std::string::npos) << text.out;
  ToolRun json = RunTool({"--json", "list"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  EXPECT_EQ(json.Json()["found"], 0);
}

TEST(Cli, AKeyCommandOnTheRealPlatformSaysNoKeyFound) {
  ToolRun run = RunTool({"info"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("RC_NO_KEY (-92): no key found"), std::string::npos) << run.err;
}

TEST(Cli, AMissingEmulatorDaemonIsSaidAsSuch) {
  const std::string socket = testing::TempDir() + "cli_no_daemon.sock";
  ToolRun run = RunTool({"--emulator", socket, "list"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no emulator at " + socket), std::string::npos) << run.err;
}

// --- the demo ------------------------------------------------------------------------------------

TEST(Cli, DemoToursEveryCapabilityAndExitsZero) {
  ToolRun run = RunTool({"--json", "demo"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  nlohmann::json j = run.Json();
  EXPECT_EQ(j["ok"], true);
  ASSERT_TRUE(j["steps"].is_array());
  for (const auto& step : j["steps"]) EXPECT_EQ(step["ok"], true) << step.dump();
  EXPECT_GE(j["steps"].size(), 7u);
}

// --- against the daemon: what one run does, the next one sees ---------------------------------

TEST_F(DaemonCli, MemoryWrittenByOneRunIsReadByTheNext) {
  Ok({"write", "-a", "300", "--text", "kept by the daemon", "-p", kWritePassword});
  EXPECT_EQ(Ok({"read", "-a", "300", "-n", "18", "--text", "-p", kReadPassword})["text"],
            "kept by the daemon");
  std::string file = dir_ + "/in.bin";
  std::ofstream(file, std::ios::binary) << std::string("\x00\x01\xFE\xFF", 4);
  Ok({"write", "-a", "2028", "--file", file, "-p", kWritePassword});
  EXPECT_EQ(Ok({"read", "-a", "2028", "-n", "4", "-p", kReadPassword})["hex"], "0001FEFF");
}

TEST_F(DaemonCli, ANewReadPasswordRefusesTheOldOne) {
  Ok({"passwd", "read", "-p", kWritePassword, "--new", "-"}, "01234567:89ABCDEF\n");
  ToolRun old = Tool({"read", "-a", "0", "-n", "4", "-p", kReadPassword});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.Json()["error"]["code"], -83);
  Ok({"read", "-a", "0", "-n", "4", "-p", "01234567:89ABCDEF"});
}

TEST_F(DaemonCli, TheKeysTextCipherIsDecryptedOnTheHost) {
  const std::string key = "000102030405060708090A0B0C0D0E0F";
  Ok({"cipher", "load", "-k", "-"}, key + "\n");
  std::string hex = Ok({"cipher", "encrypt", "--text", "eight or more characters"})["hex"];
  EXPECT_EQ(Ok({"cipher", "decrypt", "--hex", hex, "-k", key})["text"], "eight or more characters");
  std::string block = Ok({"cipher", "encrypt", "--block", "0011223344556677"})["hex"];
  EXPECT_EQ(Ok({"cipher", "encrypt", "--host", "--block", "0011223344556677", "-k", key})["hex"],
            block);
}

TEST_F(DaemonCli, RegisterAnswerIsReadBackLater) {
  nlohmann::json written = Ok({"register", "write", "0xCAFE", "--form", "3"});
  EXPECT_EQ(Ok({"register", "read"})["answer"], written["answer"]);
}

TEST_F(DaemonCli, KeyAndHostVerifyEachOthersSignatures) {
  nlohmann::json pair = Ok({"key-sm2", "keygen"});
  std::string x = pair["x"], y = pair["y"];
  EXPECT_EQ(Ok({"key-sm2", "pubkey"})["x"], x);
  std::string signature =
      Ok({"key-sm2", "sign", "-m", "from the key", "--pin", "-"}, kFactoryPin + "\n")["signature"];
  Ok({"sm2", "verify", "--id", "1234567812345678", "-m", "from the key", "--x", x, "--y", y,
      "--signature", signature});

  // The host signs with a pair the key then holds, and the key verifies.
  std::string keyFile = dir_ + "/private";
  nlohmann::json host = Ok({"sm2", "keygen", "--private-out", keyFile});
  Ok({"key-sm2", "store", "--private-key", "@" + keyFile, "--x", host["x"], "--y", host["y"],
      "--user-block", "AABB"});
  nlohmann::json stored = Ok({"key-sm2", "pubkey"});
  EXPECT_EQ(stored["x"], host["x"]);
  EXPECT_EQ(stored["user_block"], "AABB" + std::string(156, '0'));
  std::string hostSig = Ok({"sm2", "sign", "--id", "1234567812345678", "-m", "from the host",
                            "--private-key", "@" + keyFile})["signature"];
  EXPECT_EQ(Ok({"key-sm2", "verify", "--id", "1234567812345678", "-m", "from the host",
                "--signature", hostSig})["verdict"],
            1);
  EXPECT_EQ(Ok({"key-sm2", "verify", "--id", "1234567812345678", "-m", "another message",
                "--signature", hostSig})["verdict"],
            0);
}

TEST_F(DaemonCli, KeyEncryptsAndDecryptsTextAndBytesAcrossPieces) {
  Ok({"key-sm2", "keygen"});
  const std::string longText(300, 'q');  // three pieces with its terminator
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text form" : "buffer form");
    std::vector<std::string> enc = {"key-sm2", "encrypt"};
    enc.insert(enc.end(), {text ? "--text" : "--hex", text ? longText : "00112233"});
    std::string cipher = Ok(enc)["hex"];
    std::vector<std::string> dec = {"key-sm2", "decrypt", "--hex", cipher, "--pin", kFactoryPin};
    if (text) dec.push_back("--text");
    nlohmann::json plain = Ok(dec);
    EXPECT_EQ(text ? plain["text"] : plain["hex"], text ? longText : "00112233");
  }
  ToolRun wrong = Tool({"key-sm2", "decrypt", "--hex", std::string(2 * 101, 'A'), "--pin", "bad"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.Json()["error"]["name"], "RC_PIN_REFUSED");
}

TEST_F(DaemonCli, ReadOnlyModeShowsOnTheDisk) {
  EXPECT_EQ(Ok({"mode", "is-read-only", "E:"})["read_only"], false);
  Ok({"mode", "read-only", "--key", "\\\\.\\E:"});
  EXPECT_EQ(Ok({"--key", "\\\\.\\E:", "mode", "is-read-only"})["read_only"], true);
}

struct FaultCase {
  std::string label;
  std::vector<std::string> ctl;
  std::string name;  // the result code the tool reports
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.label;
}

class DaemonFault : public DaemonCli, public testing::WithParamInterface<FaultCase> {};

TEST_P(DaemonFault, ReachesTheToolAsItsResultCode) {
  Ctl(GetParam().ctl);
  ToolRun run = Tool({"info"});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_EQ(run.Json()["error"]["name"], GetParam().name);
  EXPECT_NE(run.err.find(GetParam().name), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DaemonFault,
    testing::Values(FaultCase{"SendFails", {"fail", "hid0", "set_feature"}, "RC_SEND_FAILED"},
                    FaultCase{"ReceiveFails", {"fail", "hid0", "get_feature"}, "RC_RECEIVE_FAILED"},
                    FaultCase{"Unplugged", {"unplug", "key0"}, "RC_NO_KEY"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

TEST_F(DaemonCli, AnUnpluggedKeyIsNotListed) {
  EXPECT_EQ(Ok({"list"})["found"], 2);
  Ctl({"unplug", "key0"});
  ToolRun run = Tool({"list"});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(run.Json()["found"], 0);
  Ctl({"replug", "key0"});
  EXPECT_EQ(Ok({"list"})["found"], 2);
}
