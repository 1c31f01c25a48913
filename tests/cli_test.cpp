// SPDX-License-Identifier: BSD-2-Clause
// The quorbel tool, run as its own process: each command against an emulated key, its JSON
// parsed back, failures' exit status and message, the real platform without a key, the demo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/key_state.h"
#include "quorbel_version.h"
#include "support/compiler_deps.h"
#include "support/hex.h"
#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

// A folder every build has.
const std::string kSourceDir = QUORBEL_SOURCE_DIR;
// The emulated key's factory passwords and PIN, as the tool takes them.
std::string PasswordText(const std::array<std::uint8_t, 8>& block) {
  return ToHex(block.data(), 4) + ":" + ToHex(block.data() + 4, 4);
}
const std::string kReadPassword = PasswordText(emu::kFactoryReadPassword);
const std::string kWritePassword = PasswordText(emu::kFactoryWritePassword);
const std::string kFactoryPin(emu::kFactoryPin.begin(), emu::kFactoryPin.end());

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(kTool, args, {.input = input});
}

// The emulator daemon with a fresh factory key, in a folder of its own: every test starts from
// a factory key, and what one run of the tool does, the next one sees.
class DaemonCli : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty()) << "no temporary folder";
    ASSERT_EQ(access(kDaemon.c_str(), X_OK), 0) << "no " << kDaemon << " in this build";
    ASSERT_TRUE(daemon_.running()) << "the daemon did not start";
  }
  // Runs the tool against the daemon, with JSON output; asserts nothing.
  ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--emulator", socket(), "--json"});
    return RunTool(args, input);
  }
  // The same in the terminal's words, without --json.
  ToolRun Text(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--emulator", socket()});
    return RunTool(args, input);
  }
  // Runs it and expects success; gives the JSON object.
  nlohmann::json Ok(std::vector<std::string> args, const std::string& input = "") {
    ToolRun run = Tool(std::move(args), input);
    EXPECT_EQ(run.status, 0) << run.Describe();
    return run.status == 0 ? run.Json() : nlohmann::json::object();
  }
  // The tool on a terminal against the daemon, taking `steps` in turn.
  ToolRun OnATerminal(std::vector<std::string> args, const std::vector<TerminalStep>& steps) {
    args.insert(args.begin(), {"--emulator", socket()});
    return RunOnTerminal(kTool, args, steps);
  }

  // Tells the running daemon what to do next (a fault, an unplugged key).
  void Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"ctl", "--socket", socket()});
    ToolRun run = RunProgram(kDaemon, args);
    ASSERT_EQ(run.status, 0) << run.Describe();
  }

  const std::string& socket() const { return daemon_.socket(); }

  // The daemon's traffic log: one JSON object per device operation.
  std::vector<nlohmann::json> Traffic() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(dir_ / "traffic.log");
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  TempFolder dir_;
  Daemon daemon_{dir_, {"--state", dir_ / "state.json", "--log", dir_ / "traffic.log"}};
};

// Every failure, whatever its cause, is reported in one shape.
void ExpectTheErrorShape(const ToolRun& run) {
  nlohmann::json j = run.Json();
  EXPECT_EQ(j["ok"], false) << run.Describe();
  EXPECT_EQ(j["exit_status"], run.status) << run.Describe();
  ASSERT_TRUE(j["error"].is_object()) << run.Describe();
  std::vector<std::string> members;
  for (auto it = j["error"].begin(); it != j["error"].end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"code", "doing", "hint", "kind", "message", "name"}))
      << run.Describe();
  EXPECT_TRUE(j["error"]["message"].is_string()) << run.Describe();
}

// --- each command against the emulated key, its JSON read back -------------------------------

struct JsonCase {
  std::string name;
  std::vector<std::string> args;
  std::string key;       // a member of the JSON object
  nlohmann::json value;  // its value
  // What the key received: the beginnings of feature reports (report ID first) or of SCSI
  // CDBs, in hexadecimal, each of which some operation of the run must have carried.
  std::vector<std::string> received = {};
  // What changed: a later command, and the member and value its JSON must then have.
  std::vector<std::string> after = {};
  std::string afterKey = "";
  nlohmann::json afterValue = nullptr;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandJson : public DaemonCli, public testing::WithParamInterface<JsonCase> {};

TEST_P(CommandJson, SucceedsAndReportsTheValue) {
  const JsonCase& c = GetParam();
  ToolRun run = Tool(c.args);
  ASSERT_EQ(run.status, 0) << run.Describe();
  nlohmann::json j = run.Json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j[c.key], c.value) << j.dump();
  const std::vector<nlohmann::json> traffic = Traffic();
  for (const std::string& bytes : c.received) {
    bool found = false;
    for (const nlohmann::json& op : traffic) {
      const std::string carried = op["op"] == "set_feature" ? op.value("data", "")
                                  : op["op"] == "scsi"      ? op.value("cdb", "")
                                                            : "";
      found = found || carried.rfind(bytes, 0) == 0;
    }
    EXPECT_TRUE(found) << "the key never received " << bytes;
  }
  if (!c.after.empty()) {
    ToolRun later = Tool(c.after);
    ASSERT_EQ(later.status, 0) << later.Describe();
    EXPECT_EQ(later.Json()[c.afterKey], c.afterValue) << later.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandJson,
    testing::Values(JsonCase{"List", {"list"}, "found", 1},
                    JsonCase{"InfoId", {"info"}, "id", "5152424C00000001"},
                    JsonCase{"InfoChipId", {"info"}, "chip_id", "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"},
                    JsonCase{"InfoVersion", {"info"}, "version", 0x23},
                    JsonCase{"Reset", {"reset"}, "ok", true, {"0220"}},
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
                             true,
                             {},
                             {"read", "-a", "0", "-n", "1", "-p", "1:2"},
                             "hex",
                             "00"},
                    // Form 2's write (0x04), the value least significant byte first.
                    JsonCase{"RegisterWriteOnly",
                             {"register", "write", "0x10", "--form", "2", "--no-read"},
                             "value",
                             16,
                             {"020410000000"}},
                    // The key's two halves (0x09), the second half first.
                    JsonCase{"CipherLoad",
                             {"cipher", "load", "-k", "00112233445566778899AABBCCDDEEFF"},
                             "loaded",
                             true,
                             {"0209008899AABBCCDDEEFF", "0209010011223344556677"}},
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
                             true,
                             {},
                             {"key-sm2", "pin", "--pin", "1234", "--new-pin", "1234"},
                             "changed",
                             true},
                    JsonCase{"ModeIsReadOnly", {"mode", "is-read-only", "E:"}, "read_only", false},
                    JsonCase{"ModeReadOnly",
                             {"mode", "read-only", "--force", "--key", "\\\\.\\E:"},
                             "ok",
                             true,
                             {},
                             {"mode", "is-read-only", "E:"},
                             "read_only",
                             true},
                    JsonCase{"ModeHidOnly", {"mode", "hid-only", "on"}, "hid_only", "on"},
                    JsonCase{"ModeHidOnlyWaitsForAReplug",
                             {"mode", "hid-only", "on"},
                             "takes_effect",
                             "when the key is plugged in again"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

TEST_F(DaemonCli, ReadShowsAHexDumpOnTheTerminal) {
  ToolRun run = Text({"read", "-a", "0", "-n", "20", "-p", kReadPassword});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_NE(run.out.find("0000  00 00 00"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0010  00 00 00 00"), std::string::npos) << run.out;
}

TEST_F(DaemonCli, ReadWritesRawBytesToAFile) {
  std::string file = dir_ / "read.bin";
  ToolRun run = Tool({"read", "-a", "0", "-n", "100", "-p", kReadPassword, "--out", file});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(std::filesystem::file_size(file), 100u);
}

TEST_F(DaemonCli, TheKeysCipherMatchesTheHostTwin) {
  // A factory key holds the all-zero cipher key.
  ToolRun onKey = Tool({"cipher", "encrypt", "--block", "0102030405060708"});
  ToolRun onHost = Tool(
      {"cipher", "encrypt", "--host", "--block", "0102030405060708", "-k", std::string(32, '0')});
  ASSERT_EQ(onKey.status, 0) << onKey.Describe();
  ASSERT_EQ(onHost.status, 0) << onHost.Describe();
  EXPECT_EQ(onKey.Json()["hex"], onHost.Json()["hex"]);

  ToolRun text = Tool({"cipher", "encrypt", "--text", "a text of some length"});
  ASSERT_EQ(text.status, 0) << text.Describe();
  ToolRun back =
      Tool({"cipher", "decrypt", "--hex", text.Json()["hex"], "-k", std::string(32, '0')});
  ASSERT_EQ(back.status, 0) << back.Describe();
  EXPECT_EQ(back.Json()["text"], "a text of some length");
  // Separators between the pairs are separators, not digits.
  std::string spaced;
  for (char c : text.Json()["hex"].get<std::string>()) {
    if (spaced.size() % 3 == 2) spaced += ' ';
    spaced += c;
  }
  ToolRun spacedBack = Tool({"cipher", "decrypt", "--hex", spaced, "-k", std::string(32, '0')});
  ASSERT_EQ(spacedBack.status, 0) << spacedBack.Describe();
  EXPECT_EQ(spacedBack.Json()["text"], "a text of some length");
  EXPECT_EQ(spacedBack.Json()["hex"], back.Json()["hex"]);
}

TEST_F(DaemonCli, HostSm2KeysSignVerifyEncryptDecrypt) {
  std::string keyFile = dir_ / "sm2_private";
  ToolRun gen = Tool({"sm2", "keygen", "--private-out", keyFile});
  ASSERT_EQ(gen.status, 0) << gen.Describe();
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
  ToolRun sig = Tool({"sm2", "sign", "--id", "1234567812345678", "-m", "msg", "--private-key", at});
  ASSERT_EQ(sig.status, 0) << sig.Describe();
  std::string signature = sig.Json()["signature"];
  ToolRun ok = Tool({"sm2", "verify", "--id", "1234567812345678", "-m", "msg", "--x", x, "--y", y,
                     "--signature", signature});
  EXPECT_EQ(ok.status, 0) << ok.Describe();
  ToolRun bad = Tool({"sm2", "verify", "--id", "1234567812345678", "-m", "other", "--x", x, "--y",
                      y, "--signature", signature});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.Json()["error"]["name"], "RC_SM2_VERIFY");

  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text form" : "buffer form");
    std::vector<std::string> enc = {"sm2", "encrypt", "--x", x, "--y", y};
    enc.insert(enc.end(), {text ? "--text" : "--hex", text ? "plain words" : "00FF10"});
    ToolRun c = Tool(enc);
    ASSERT_EQ(c.status, 0) << c.Describe();
    std::vector<std::string> dec = {"sm2",           "decrypt",       "--hex",
                                    c.Json()["hex"], "--private-key", "-"};
    if (text) dec.push_back("--text");
    ToolRun p = Tool(dec, d + "\n");
    ASSERT_EQ(p.status, 0) << p.Describe();
    if (text) {
      EXPECT_EQ(p.Json()["text"], "plain words");
    } else {
      EXPECT_EQ(p.Json()["hex"], "00FF10");
    }
  }
}

TEST_F(DaemonCli, RandomGivesTheBytesAsked) {
  ToolRun run = Tool({"sm2", "random", "-n", "33"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.Json()["hex"].get<std::string>().size(), 66u);
  EXPECT_EQ(Tool({"sm2", "random", "-n", "0"}).status, 2);
}

TEST_F(DaemonCli, KeyGeneratedPairStaysSecretUnlessAsked) {
  ToolRun hidden = Tool({"key-sm2", "keygen", "--force"});
  ASSERT_EQ(hidden.status, 0) << hidden.Describe();
  EXPECT_FALSE(hidden.Json().contains("private_key"));
  EXPECT_EQ(hidden.Json()["x"].get<std::string>().size(), 64u);
  ToolRun shown = Tool({"key-sm2", "keygen", "--force", "--show-private"});
  ASSERT_EQ(shown.status, 0) << shown.Describe();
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

class CommandFailure : public DaemonCli, public testing::WithParamInterface<FailureCase> {};

TEST_P(CommandFailure, ExitsNonZeroWithAnActionableMessage) {
  const FailureCase& c = GetParam();
  ToolRun run = Tool(c.args);
  EXPECT_EQ(run.status, c.status) << run.Describe();
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  ExpectTheErrorShape(run);
  nlohmann::json j = run.Json();
  EXPECT_EQ(j["error"]["name"], c.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.name));
  EXPECT_EQ(j["error"]["kind"], c.status == 2 ? "usage" : "call");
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
                    2,
                    "",
                    "read: address 2038 is outside the user memory (0 to 2031)"},
        FailureCase{"NoSuchKeyPath",
                    {"--key", "/nonexistent/hidraw9", "info"},
                    2,
                    "",
                    "--key /nonexistent/hidraw9: no key has this path; the keys are 0"},
        FailureCase{"NoKeyPair", {"key-sm2", "pubkey"}, 1, "RC_STATUS_MARK", "(-50)"},
        FailureCase{"WrongPin",
                    {"key-sm2", "pin", "--pin", "wrong", "--new-pin", "x"},
                    1,
                    "RC_PIN_REFUSED",
                    "RC_PIN_REFUSED (-24): refused: wrong PIN, or locked after too many wrong "
                    "tries"},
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
        FailureCase{"DriveMissing", {"mode", "is-read-only"}, 2, "", "give the drive"},
        FailureCase{
            "MistypedCommand", {"lst"}, 2, "", "no such command 'lst'; did you mean 'list'?"},
        FailureCase{"MistypedGroupCommand",
                    {"key-sm2", "sgn"},
                    2,
                    "",
                    "no such command 'key-sm2 sgn'; did you mean 'key-sm2 sign'?"},
        FailureCase{"MissingCommand",
                    {"cipher"},
                    2,
                    "",
                    "quorbel cipher needs a command: load, encrypt, decrypt"},
        FailureCase{"HelpOfNoCommand",
                    {"help", "kye-sm2"},
                    2,
                    "",
                    "help: no such command 'kye-sm2'; did you mean 'key-sm2'?"},
        FailureCase{"ReadLongerThanTheUserMemory",
                    {"read", "-a", "0", "-n", "2033", "-p", kReadPassword},
                    2,
                    "",
                    "2033 bytes at 0 do not fit in the user memory (0 to 2031): at most 2032"},
        FailureCase{"SecretFromNoVariable",
                    {"key-sm2", "sign", "-m", "m", "--pin", "env:QUORBEL_TEST_NO_SUCH_VARIABLE"},
                    2,
                    "",
                    "PIN: the environment has no QUORBEL_TEST_NO_SUCH_VARIABLE"},
        FailureCase{"SecretOmittedWithoutATerminal",
                    {"key-sm2", "sign", "-m", "m"},
                    2,
                    "",
                    "--pin is required (PIN; it is asked for only on a terminal)"},
        FailureCase{"KeygenWithoutForce",
                    {"key-sm2", "keygen"},
                    2,
                    "",
                    "key-sm2 keygen replaces the key pair the key holds. Go on? Without a terminal "
                    "to ask, give --force"},
        FailureCase{"StoreWithoutForce",
                    {"key-sm2", "store", "--private-key", std::string(64, '1'), "--x",
                     std::string(64, '1'), "--y", std::string(64, '2')},
                    2,
                    "",
                    "key-sm2 store replaces the key pair the key holds"},
        FailureCase{"ReadOnlyWithoutForce",
                    {"mode", "read-only"},
                    2,
                    "",
                    "The library cannot make the key's disk writable again"},
        // Files that hold no data are refused before any call: a folder read as an empty PIN
        // would count as a wrong one, a device would never end.
        FailureCase{"PinFromAFolder",
                    {"key-sm2", "pin", "--pin", "@" + kSourceDir, "--new-pin", "1"},
                    2,
                    "",
                    "current PIN: " + kSourceDir + " is a folder, not a file"},
        FailureCase{"PasswordFromADevice",
                    {"read", "-a", "0", "-n", "4", "-p", "@/dev/zero"},
                    2,
                    "",
                    "read password: /dev/zero is a device, not a file"},
        FailureCase{"DataFromAFolder",
                    {"sm3", "hash", "--file", kSourceDir},
                    2,
                    "",
                    "--file: " + kSourceDir + " is a folder, not a file"},
        FailureCase{"DataFromADevice",
                    {"write", "-a", "0", "--file", "/dev/zero", "-p", kWritePassword},
                    2,
                    "",
                    "--file: /dev/zero is a device, not a file"},
        FailureCase{"DataFromNoFile",
                    {"sm2", "encrypt", "--x", std::string(64, '1'), "--y", std::string(64, '2'),
                     "--file", kSourceDir + "/no such file"},
                    2,
                    "",
                    "no such file: No such file or directory"},
        // Every hex input follows one rule, checked before an export reads it.
        FailureCase{"CipherTextNotHex",
                    {"cipher", "decrypt", "--hex", "89 AA 01 F6 ZZ", "-k", std::string(32, '0')},
                    2,
                    "",
                    "--hex: 'Z' is not a hex digit"},
        FailureCase{"KeySplitInsideAPair",
                    {"cipher", "load", "-k", "0 0112233445566778899AABBCCDDEEFF"},
                    2,
                    "",
                    "cipher key: an odd hex digit before a separator"},
        FailureCase{"SignatureNotHex",
                    {"sm2", "verify", "--id", "1", "-m", "m", "--x", std::string(64, '1'), "--y",
                     std::string(64, '2'), "--signature", std::string(127, '0') + "-"},
                    2,
                    "",
                    "--signature: '-' is not a hex digit"},
        FailureCase{"UserBlockNotHex",
                    {"key-sm2", "store", "--private-key", std::string(64, '1'), "--x",
                     std::string(64, '1'), "--y", std::string(64, '2'), "--user-block", "0x12"},
                    2,
                    "",
                    "--user-block: 'x' is not a hex digit"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(DaemonCli, FilesAreBoundedAndCheckedBeforeTheKeyIsAsked) {
  // Five refused PIN files would lock the key's PIN if they reached it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Tool({"key-sm2", "pin", "--pin", "@" + dir_.path(), "--new-pin", "1"}).status, 2);
  }
  std::string empty = dir_ / "empty";
  std::ofstream(empty).close();
  ToolRun emptyPin = Tool({"key-sm2", "pin", "--pin", "@" + empty, "--new-pin", "1"});
  EXPECT_EQ(emptyPin.status, 2) << emptyPin.Describe();
  EXPECT_NE(emptyPin.err.find("current PIN: " + empty + " is empty"), std::string::npos);
  Ok({"key-sm2", "pin", "--pin", kFactoryPin, "--new-pin", kFactoryPin});

  struct Case {
    std::string command;
    std::size_t size;
    std::string message;
  };
  for (const Case& c : {Case{"write", 2033, "is longer than 2032 bytes"},
                        Case{"key-sm2", (1u << 20) + 1, "is longer than 1048576 bytes"}}) {
    SCOPED_TRACE(c.command);
    std::string file = dir_ / "long";
    std::ofstream(file, std::ios::binary) << std::string(c.size, 'a');
    std::vector<std::string> args =
        c.command == "write"
            ? std::vector<std::string>{"write", "-a", "0", "--file", file, "-p", kWritePassword}
            : std::vector<std::string>{"key-sm2", "encrypt", "--file", file};
    ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2) << run.Describe();
    EXPECT_NE(run.err.find("--file: " + file + " " + c.message), std::string::npos) << run.err;
    ExpectTheErrorShape(run);
  }
}

TEST_F(DaemonCli, BytesThatAreNotTextTravelAsHexInJson) {
  // C3 28 is no UTF-8 sequence.
  Ok({"write", "-a", "0", "--hex", "C3 28 41", "-p", kWritePassword});
  nlohmann::json read = Ok({"read", "-a", "0", "-n", "4", "--text", "-p", kReadPassword});
  EXPECT_EQ(read["text"], nullptr);
  EXPECT_EQ(read["text_hex"], "C32841");
  Ok({"write", "-a", "0", "--text", "gr\xC3\xBC\xC3\x9F", "-p", kWritePassword});
  EXPECT_EQ(Ok({"read", "-a", "0", "-n", "6", "--text", "-p", kReadPassword})["text"],
            "gr\xC3\xBC\xC3\x9F");

  // A text-form ciphertext of the bytes C3 28 00 decrypts to a text that is not UTF-8.
  nlohmann::json pair = Ok({"key-sm2", "keygen", "--force"});
  std::string cipher = Ok({"key-sm2", "encrypt", "--hex", "C32800"})["hex"];
  nlohmann::json plain =
      Ok({"key-sm2", "decrypt", "--text", "--hex", cipher, "--pin", kFactoryPin});
  EXPECT_EQ(plain["text"], nullptr);
  EXPECT_EQ(plain["hex"], "C328");
}

TEST_F(DaemonCli, CommandLineErrorsAreJsonToo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"lst"}, {"read", "-a", "0"}, {"sm2", "random", "-n", "x"}, {"--bogus", "list"}}) {
    ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2) << run.Describe();
    EXPECT_EQ(run.Json()["error"]["kind"], "usage") << run.Describe();
    ExpectTheErrorShape(run);
  }
  ToolRun version = RunTool({"--json", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.Json()["ok"], true) << version.Describe();
  // The same words as on the terminal, without the last newline.
  std::string text = RunTool({"--version"}).out;
  EXPECT_EQ(version.Json()["version"], text.substr(0, text.find_last_not_of('\n') + 1));
}

TEST(Cli, TheEmulatorExitsWithTheToolsStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"--version"}, 0}, Case{{"--help"}, 0}, Case{{"ctl"}, 2},
                        Case{{"--bogus"}, 2}, Case{{"ctl", "answer", "zz", "00"}, 2}}) {
    ToolRun run = RunProgram(kDaemon, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.Describe();
  }
  ToolRun version = RunProgram(kDaemon, {"--version"});
  EXPECT_EQ(version.out.rfind("quorbel-emulator ", 0), 0u) << version.out;
}

TEST_F(DaemonCli, SecretsFromStandardInputAreNotEchoed) {
  ToolRun run =
      Tool({"passwd", "write", "-p", "-", "--new", "-"}, kWritePassword + "\nCAFE:F00D\n");
  ASSERT_EQ(run.status, 0) << run.Describe();
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find("CAFE"), std::string::npos) << *text;
    EXPECT_EQ(text->find(kWritePassword.substr(0, 8)), std::string::npos) << *text;
  }
}

TEST_F(DaemonCli, SecretsTypedAtATerminalAreNotEchoed) {
  // Each secret is typed only once its prompt shows, that is once echo is off.
  ToolRun run = OnATerminal({"passwd", "write", "-p", "-", "--new", "-"},
                            {{"current write password: ", kWritePassword + "\n"},
                             {"new write password: ", "ABCD1234:5678EF90\n"},
                             {"new write password again: ", "ABCD1234:5678EF90\n"}});
  ASSERT_EQ(run.answered, 3u) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("write password changed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kWritePassword), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ABCD1234"), std::string::npos) << run.out;
}

TEST_F(DaemonCli, OmittedSecretsAreAskedForAndNewOnesTwice) {
  ToolRun changed = OnATerminal({"key-sm2", "pin"}, {{"current PIN: ", kFactoryPin + "\n"},
                                                     {"new PIN: ", "2468\n"},
                                                     {"new PIN again: ", "2468\n"}});
  EXPECT_EQ(changed.status, 0) << changed.out;
  EXPECT_NE(changed.out.find("PIN changed"), std::string::npos) << changed.out;
  EXPECT_EQ(changed.out.find("2468"), std::string::npos) << changed.out;

  ToolRun differ = OnATerminal({"key-sm2", "pin", "--pin", "2468"},
                               {{"new PIN: ", "1111\n"}, {"new PIN again: ", "2222\n"}});
  EXPECT_EQ(differ.status, 2) << differ.out;
  EXPECT_NE(differ.out.find("new PIN: the two entries differ"), std::string::npos) << differ.out;

  // The PIN is the one typed twice; from the environment too.
  ToolRun fromEnvironment =
      RunProgram(kTool,
                 {"--emulator", socket(), "--json", "key-sm2", "pin", "--pin",
                  "env:QUORBEL_TEST_PIN", "--new-pin", "env:QUORBEL_TEST_NEW_PIN"},
                 {.environment = {"QUORBEL_TEST_PIN=2468", "QUORBEL_TEST_NEW_PIN=" + kFactoryPin}});
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.Describe();
  Ok({"key-sm2", "pin", "--pin", kFactoryPin, "--new-pin", kFactoryPin});
}

TEST_F(DaemonCli, DataComesFromStandardInputAsDash) {
  EXPECT_EQ(Ok({"sm3", "hash", "--file", "-"}, "abc")["sm3"],
            "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
  Ok({"write", "-a", "40", "--file", "-", "-p", kWritePassword}, std::string("\x01\x02", 2));
  EXPECT_EQ(Ok({"read", "-a", "40", "-n", "2", "-p", kReadPassword})["hex"], "0102");
}

TEST_F(DaemonCli, ReplacingTheKeyPairIsAskedFirst) {
  std::string first = Ok({"key-sm2", "keygen", "--force"})["x"];
  const std::vector<std::string> keygen = {"key-sm2", "keygen"};
  const std::string question = "key-sm2 keygen replaces the key pair the key holds. Go on? [y/N] ";
  ToolRun declined = OnATerminal(keygen, {{question, "n\n"}});
  EXPECT_EQ(declined.status, 1) << declined.out;
  EXPECT_NE(declined.out.find("not done: the key keeps its key pair"), std::string::npos)
      << declined.out;
  EXPECT_EQ(Ok({"key-sm2", "pubkey"})["x"], first);
  // Without a terminal it needs --force, and does nothing.
  EXPECT_EQ(Tool({"key-sm2", "keygen"}).status, 2);
  EXPECT_EQ(Ok({"key-sm2", "pubkey"})["x"], first);

  ToolRun agreed = OnATerminal(keygen, {{question, "y\n"}});
  EXPECT_EQ(agreed.status, 0) << agreed.out;
  EXPECT_NE(Ok({"key-sm2", "pubkey"})["x"], first);
}

TEST_F(DaemonCli, AnExistingPrivateKeyFileIsReplacedOnlyWhenAsked) {
  std::string file = dir_ / "private";
  std::ofstream(file) << "kept\n";
  ToolRun refused = Tool({"sm2", "keygen", "--private-out", file});
  EXPECT_EQ(refused.status, 2) << refused.Describe();
  EXPECT_NE(refused.err.find("--private-out: replace " + file + "?"), std::string::npos)
      << refused.err;
  std::string kept;
  std::ifstream(file) >> kept;
  EXPECT_EQ(kept, "kept");

  Ok({"sm2", "keygen", "--private-out", file, "--force"});
  std::string replaced;
  std::ifstream(file) >> replaced;
  EXPECT_EQ(replaced.size(), 64u);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DaemonCli, ControlCharactersReachTheTerminalEscaped) {
  // ESC [ 3 1 m: an escape sequence that would turn the terminal red.
  Ok({"write", "-a", "0", "--hex", "1B 5B 33 31 6D 41 C3 28", "-p", kWritePassword});
  ToolRun shown = OnATerminal({"read", "-a", "0", "-n", "8", "--text", "-p", kReadPassword}, {});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("text: \\x1B[31mA\\xC3("), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("\x1B["), std::string::npos) << shown.out;
  // A pipe gets the bytes as they are.
  ToolRun piped = Text({"read", "-a", "0", "-n", "8", "--text", "-p", kReadPassword});
  EXPECT_EQ(piped.out, "text: \x1B[31mA\xC3(\n");
}

TEST(Cli, VersionNamesTheToolTheLibrariesAndOpenSsl) {
  ToolRun run = RunTool({"--version"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::string version = QUORBEL_VERSION_STRING;
  const std::string so = std::to_string(QUORBEL_VERSION_MAJOR) + "." +
                         std::to_string(QUORBEL_VERSION_MINOR) + "." +
                         std::to_string(QUORBEL_VERSION_PATCH);
  const std::string dir = QUORBEL_BINARY_DIR;
  std::istringstream lines(run.out);
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) said.push_back(line);
  ASSERT_EQ(said.size(), 4u) << run.out;
  EXPECT_EQ(said[0], "quorbel " + version);
  EXPECT_EQ(said[1], "libquorbel.so." + std::to_string(QUORBEL_VERSION_MAJOR) + ": " + so + " (" +
                         std::filesystem::canonical(dir + "/libquorbel.so").string() + ")");
  EXPECT_EQ(said[2].rfind("OpenSSL: OpenSSL 3.", 0), 0u) << said[2];
  EXPECT_EQ(said[3], "libquorbel-emu.so." + std::to_string(QUORBEL_VERSION_MAJOR) + ": " + so +
                         " (" + std::filesystem::canonical(dir + "/libquorbel-emu.so").string() +
                         ")");
}

TEST(Cli, HelpOfACommandAndItsBoundsAgree) {
  ToolRun help = RunTool({"help", "read"});
  ASSERT_EQ(help.status, 0) << help.Describe();
  EXPECT_EQ(help.out, RunTool({"read", "--help"}).out);
  EXPECT_NE(help.out.find("Usage: quorbel read [OPTIONS]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("the first address (0 to 2031)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("how many bytes (1 to 2032"), std::string::npos) << help.out;
  EXPECT_EQ(RunTool({"help", "key-sm2", "sign"}).out, RunTool({"key-sm2", "sign", "--help"}).out);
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
  EXPECT_EQ(text.status, 0) << text.Describe();
  EXPECT_NE(text.out.find("no key found"), std::string::npos) << text.out;
  ToolRun json = RunTool({"--json", "list"});
  ASSERT_EQ(json.status, 0) << json.Describe();
  EXPECT_EQ(json.Json()["found"], 0);
}

TEST(Cli, AKeyCommandOnTheRealPlatformSaysNoKeyFound) {
  ToolRun run = RunTool({"info"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("RC_NO_KEY (-92): no key found"), std::string::npos) << run.err;
}

TEST(Cli, AMissingEmulatorDaemonIsSaidAsSuch) {
  TempFolder dir;
  const std::string socket = dir / "no_daemon.sock";
  ToolRun run = RunTool({"--emulator", socket, "list"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no emulator at " + socket), std::string::npos) << run.err;
}

// --- the demo ------------------------------------------------------------------------------------

// The entries of `folder`, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

TEST(Cli, TheDemoEndsItsOwnDaemonAndFolder) {
  TempFolder tmp;
  ToolRun run = RunProgram(kTool, {"--json", "demo"}, {.environment = {"TMPDIR=" + tmp.path()}});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});

  // Interrupted while its daemon serves, it ends the daemon and removes the folder too.
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Child child{Spawn(kTool, {"demo"}, {"TMPDIR=" + tmp.path()}, kKeep, out[1], kKeep)};
  close(out[1]);
  ASSERT_GT(child.pid, 0);
  std::string socket;
  for (int tick = 0; tick < 5000 && socket.empty(); ++tick) {
    for (const std::string& name : Entries(tmp.path())) {
      std::string candidate = tmp / name + "/emu.sock";
      if (std::filesystem::exists(candidate)) socket = candidate;
    }
    if (socket.empty()) usleep(1000);
  }
  // Stopped, so that the interruption arrives while the demo runs, however fast it is.
  kill(child.pid, SIGSTOP);
  // A file the demo does not know of (a daemon's journal, say) goes with the folder.
  if (!socket.empty()) std::ofstream(socket.substr(0, socket.rfind('/')) + "/journal") << "x";
  kill(child.pid, SIGINT);
  kill(child.pid, SIGCONT);
  char drain[4096];
  while (read(out[0], drain, sizeof drain) > 0) {
  }
  close(out[0]);
  child.Wait(kRunSeconds);
  EXPECT_FALSE(socket.empty()) << "the demo's socket never showed";
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});
}

TEST(Cli, TheToolSaysWhichLibraryItCannotLoad) {
  // A copy of the tool with no library beside it or in ../lib.
  TempFolder dir;
  std::filesystem::create_directories(dir / "bin");
  std::string lonely = dir / "bin/quorbel";
  std::filesystem::copy_file(kTool, lonely);
  ToolRun run = RunProgram(lonely, {"--json", "list"}, {.environment = {"LD_LIBRARY_PATH="}});
  EXPECT_EQ(run.status, 2) << run.Describe();
  EXPECT_NE(run.err.find("cannot load libquorbel.so."), std::string::npos) << run.err;
  ExpectTheErrorShape(run);
  // What calls no export works all the same.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"doctor"}, {"help", "read"}}) {
    ToolRun works = RunProgram(lonely, args, {.environment = {"LD_LIBRARY_PATH="}});
    EXPECT_EQ(works.status, 0) << args[0] << "\n" << works.Describe();
  }
}

TEST(Cli, TheToolIsAClientOfThePublicHeaderAlone) {
  // The compiler opened no file of the tree for it but the public headers, its own, and where
  // the emulator daemon listens (the one rule it shares with it), however an include was
  // spelled.
  const quorbel::test::Tree tree = {
      {kSourceDir}, QUORBEL_BINARY_DIR, std::string(QUORBEL_BINARY_DIR) + "/include"};
  int units = 0;
  for (const quorbel::test::Opened& unit : quorbel::test::ReadBuildDepFiles(tree)) {
    if (unit.dep_file.parent_path().filename() != "quorbel_tool.dir") continue;
    ++units;
    for (const std::string& file : unit.files) {
      const bool allowed = file.rfind("include/", 0) == 0 || file.rfind("tools/quorbel/", 0) == 0 ||
                           file.rfind("emulator/address/", 0) == 0;
      EXPECT_TRUE(allowed) << unit.source << " opens " << file;
    }
  }
  if (units == 0 && std::filesystem::exists(std::string(QUORBEL_BINARY_DIR) + "/.ninja_deps")) {
    GTEST_SKIP() << "this build's generator keeps the dependencies in its own log";
  }
  EXPECT_GT(units, 10) << "the tool's dependency files were not found";
  // It holds no code of the library's or the emulator's, and loads the library at run time.
  ToolRun symbols = RunProgram("/usr/bin/nm", {"-C", "--defined-only", kTool});
  ASSERT_EQ(symbols.status, 0) << symbols.Describe();
  std::istringstream lines(symbols.out);
  std::string line;
  int inner = 0;
  while (std::getline(lines, line)) {
    std::size_t at = line.find("quorbel::");
    if (at != std::string::npos && line.compare(at, 14, "quorbel::cli::") != 0 &&
        line.compare(at, 27, "quorbel::emulator_address::") != 0) {
      if (++inner <= 5) ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(inner, 0) << "symbols of the library's or the emulator's layers";
  ToolRun needed = RunProgram("/usr/bin/readelf", {"-d", kTool});
  ASSERT_EQ(needed.status, 0) << needed.Describe();
  EXPECT_EQ(needed.out.find("libquorbel"), std::string::npos) << needed.out;
}

TEST(Cli, DemoToursEveryCapabilityAndExitsZero) {
  TempFolder tmp;
  ToolRun run = RunProgram(kTool, {"--json", "demo"}, {.environment = {"TMPDIR=" + tmp.path()}});
  ASSERT_EQ(run.status, 0) << run.Describe();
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
  std::string file = dir_ / "in.bin";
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
  nlohmann::json pair = Ok({"key-sm2", "keygen", "--force"});
  std::string x = pair["x"], y = pair["y"];
  EXPECT_EQ(Ok({"key-sm2", "pubkey"})["x"], x);
  std::string signature =
      Ok({"key-sm2", "sign", "-m", "from the key", "--pin", "-"}, kFactoryPin + "\n")["signature"];
  Ok({"sm2", "verify", "--id", "1234567812345678", "-m", "from the key", "--x", x, "--y", y,
      "--signature", signature});

  // The host signs with a pair the key then holds, and the key verifies.
  std::string keyFile = dir_ / "private";
  nlohmann::json host = Ok({"sm2", "keygen", "--private-out", keyFile});
  Ok({"key-sm2", "store", "--force", "--private-key", "@" + keyFile, "--x", host["x"], "--y",
      host["y"], "--user-block", "AABB"});
  nlohmann::json stored = Ok({"key-sm2", "pubkey"});
  EXPECT_EQ(stored["x"], host["x"]);
  EXPECT_EQ(stored["user_block"], "AABB" + std::string(156, '0'));
  std::string hostSig = Ok({"sm2", "sign", "--id", "1234567812345678", "-m", "from the host",
                            "--private-key", "@" + keyFile})["signature"];
  EXPECT_EQ(Ok({"key-sm2", "verify", "--id", "1234567812345678", "-m", "from the host",
                "--signature", hostSig})["verdict"],
            true);
  // A rejected signature is a failure a script sees in the exit status.
  ToolRun rejected = Tool({"key-sm2", "verify", "--id", "1234567812345678", "-m", "another message",
                           "--signature", hostSig});
  EXPECT_EQ(rejected.status, 1) << rejected.Describe();
  EXPECT_EQ(rejected.Json()["verdict"], false);
  EXPECT_EQ(rejected.Json()["error"]["kind"], "verdict");
  ExpectTheErrorShape(rejected);
  ToolRun said = Text({"key-sm2", "verify", "--id", "1234567812345678", "-m", "another message",
                       "--signature", hostSig});
  EXPECT_EQ(said.status, 1) << said.Describe();
  EXPECT_EQ(said.out, "the key's verdict: invalid\n");
  EXPECT_EQ(said.err, "quorbel: the key rejected the signature (its verdict: 0)\n");
}

TEST_F(DaemonCli, KeyEncryptsAndDecryptsTextAndBytesAcrossPieces) {
  Ok({"key-sm2", "keygen", "--force"});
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
  Ok({"mode", "read-only", "--force", "--key", "\\\\.\\E:"});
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
  EXPECT_EQ(run.status, 1) << run.Describe();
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
  EXPECT_EQ(Ok({"list"})["found"], 1);
  Ctl({"unplug", "key0"});
  ToolRun run = Tool({"list"});
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.Json()["found"], 0);
  Ctl({"replug", "key0"});
  EXPECT_EQ(Ok({"list"})["found"], 1);
}

}  // namespace
}  // namespace quorbel::test::tool
