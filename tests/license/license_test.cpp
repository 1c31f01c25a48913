// SPDX-License-Identifier: BSD-2-Clause
// The licensing kit under attack. Each test has a private emulator daemon with two keys: key0
// is provisioned by the vendor (and answers a chosen identity, so that another key's differs),
// key1 is the attacker's. Every attack must fail the check with its own reason; the honest
// path must pass, in the tool and in the example application.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/emulator_daemon.h"
#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

constexpr char kReadPassword[] = "11111111:22222222";
constexpr char kWritePassword[] = "33333333:44444444";
constexpr char kPin[] = "1234567890ABCDEF";
constexpr char kFactoryPassword[] = "FFFFFFFF:FFFFFFFF";
constexpr char kChosenIdentity[] = "0011223344556677";
constexpr char kResource[] = "the protected resource";
const std::string kLicensedApp = QUORBEL_LICENSED_APP;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a check is given; each attack changes one thing.
struct CheckInput {
  std::string key = "/dev/hidraw0";
  std::string product = "7";
  std::string readPassword = kReadPassword;
  std::string pin = kPin;
  std::string vendorPublic = "v.key.pub";
  std::vector<std::string> extra = {};
};

// Public: the tables' arrangements call it.
class LicenseKit : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    Spill(folder_ / "machine.json", R"({"keys": [{"name": "key0"}, {"name": "key1"}],)"
                                    R"( "hid": [{"key": "key0"}, {"key": "key1"}]})");
    // Waits for the daemon's first line: its socket then takes connections.
    daemon_ = std::make_unique<EmulatorDaemon>(
        folder_ / "emu.sock",
        EmulatorDaemon::Options{.args = {"--machine", folder_ / "machine.json"}});
    ASSERT_TRUE(daemon_->listening()) << daemon_->firstLine();
    Ctl({"answer", "--key", "key0", "--times", "always", "0x02", kChosenIdentity});
    for (const char* vendor : {"v.key", "other.key"}) {
      ToolRun made = Tool({"license", "vendor-key", "--out", folder_ / vendor});
      ASSERT_EQ(made.status, 0) << made.Describe();
    }
    Provision("/dev/hidraw0", "42", "v.key",
              {"--product-sealing", "--record-out", folder_ / "rec0.bin"});
    Spill(folder_ / "resource.txt", kResource);
  }

  ToolRun Tool(std::vector<std::string> args, const RunWith& with = {}) {
    args.insert(args.begin(), {"--emulator", daemon_->socket()});
    return RunProgram(kTool, args, with);
  }

  void Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"ctl", "--socket", daemon_->socket()});
    ToolRun run = RunProgram(kDaemon, args, RunWith{});
    ASSERT_EQ(run.status, 0) << run.Describe();
  }

  void Provision(const std::string& key, const std::string& serial, const std::string& vendor,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--key",
                                     key,
                                     "license",
                                     "provision",
                                     "--vendor-key",
                                     folder_ / vendor,
                                     "--product",
                                     "7",
                                     "--serial",
                                     serial,
                                     "--name",
                                     "Example",
                                     "--feature",
                                     "1",
                                     "--feature",
                                     "3",
                                     "--expires",
                                     "2030-01-01",
                                     "--read-password",
                                     kReadPassword,
                                     "--write-password",
                                     kWritePassword,
                                     "--pin",
                                     kPin};
    if (std::find(extra.begin(), extra.end(), "--issued") == extra.end()) {
      extra.insert(extra.end(), {"--issued", "2027-01-01"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.Describe();
  }

  ToolRun Check(const CheckInput& in, const std::string& command = "check") {
    std::vector<std::string> args = {"--json",
                                     "--key",
                                     in.key,
                                     "license",
                                     command,
                                     "--vendor-public",
                                     folder_ / in.vendorPublic,
                                     "--product",
                                     in.product,
                                     "--read-password",
                                     in.readPassword,
                                     "--pin",
                                     in.pin,
                                     "--state-dir",
                                     folder_ / "state"};
    args.insert(args.end(), in.extra.begin(), in.extra.end());
    // No key named: the first the library finds.
    if (in.key.empty()) args.erase(args.begin() + 1, args.begin() + 3);
    return Tool(args);
  }

  // No key left for the library to find (a key path that names none is refused by the tool).
  void UnplugBoth(CheckInput& in) {
    Ctl({"unplug", "key0"});
    Ctl({"unplug", "key1"});
    in.key = "";
  }

  static std::string Reason(const ToolRun& run) { return run.Json().value("reason", ""); }

  // The record as the vendor wrote it, on the attacker's key1 behind the same read password.
  void CopyRecord() {
    Spill(folder_ / "copy.bin", Slurp(folder_ / "rec0.bin"));
    ToolRun wrote = Tool({"--key", "/dev/hidraw1", "write", "-a", "0", "--file",
                          folder_ / "copy.bin", "-p", kFactoryPassword});
    ASSERT_EQ(wrote.status, 0) << wrote.Describe();
    ToolRun passwd = Tool({"--key", "/dev/hidraw1", "passwd", "read", "-p", kFactoryPassword,
                           "--new", kReadPassword});
    ASSERT_EQ(passwd.status, 0) << passwd.Describe();
    // The PIN is no secret from the attacker either: the application carries it.
    ToolRun pin = Tool({"--key", "/dev/hidraw1", "key-sm2", "pin", "--pin", "0000000000000000",
                        "--new-pin", kPin});
    ASSERT_EQ(pin.status, 0) << pin.Describe();
    // A pair of its own: the one the record names never left key0.
    ToolRun pair = Tool({"--key", "/dev/hidraw1", "key-sm2", "keygen", "--force"});
    ASSERT_EQ(pair.status, 0) << pair.Describe();
  }

  // key0's own answers to the commands an emulator would have to imitate.
  std::string Key0PublicAnswer() {
    ToolRun shown = Tool({"--json", "license", "show", "--vendor-public", folder_ / "v.key.pub",
                          "--read-password", kReadPassword});
    nlohmann::json j = shown.Json();
    return "20" + j.value("key_public_x", "") + j.value("key_public_y", "") +
           std::string(2 * 81, '0');
  }

  std::string HonestAnswer() {
    ToolRun honest = Check({});
    EXPECT_EQ(Reason(honest), "QL_OK") << honest.Describe();
    return honest.Json().value("answer", "");
  }

  ToolRun RunApp(const std::string& libraryDir, std::vector<std::string> environment = {},
                 const std::string& sealed = "sealed") {
    environment.insert(environment.end(),
                       {"QUORBEL_EMULATOR=" + daemon_->socket(), "LD_LIBRARY_PATH=" + libraryDir,
                        std::string("QUORBEL_READ_PASSWORD=") + kReadPassword,
                        std::string("QUORBEL_PIN=") + kPin, "QUORBEL_KEY=/dev/hidraw0"});
    return RunProgram(kLicensedApp,
                      {folder_ / "v.key.pub", "7", folder_ / sealed, folder_ / "state"},
                      RunWith{.environment = environment});
  }

  void SealForProduct(const std::string& out = "sealed") {
    ToolRun sealed = Tool({"license", "seal", "--in", folder_ / "resource.txt", "--out",
                           folder_ / out, "--vendor-key", folder_ / "v.key", "--product", "7"});
    ASSERT_EQ(sealed.status, 0) << sealed.Describe();
  }

  void SealForKey0(const std::string& out) {
    ToolRun sealed =
        Tool({"license", "seal", "--in", folder_ / "resource.txt", "--out", folder_ / out,
              "--record", folder_ / "rec0.bin", "--vendor-public", folder_ / "v.key.pub"});
    ASSERT_EQ(sealed.status, 0) << sealed.Describe();
  }

  TempFolder folder_;
  std::unique_ptr<EmulatorDaemon> daemon_;
};

// ---- the check against every attack -----------------------------------------------------

struct Attack {
  const char* name;
  std::function<void(LicenseKit&, CheckInput&)> arrange;
  const char* reason;
};

void PrintTo(const Attack& attack, std::ostream* out) {
  *out << attack.name;
}

class LicenseAttack : public LicenseKit, public testing::WithParamInterface<Attack> {};

const Attack kAttacks[] = {
    {"honest", [](LicenseKit&, CheckInput&) {}, "QL_OK"},
    {"record_copied_to_another_key",
     [](LicenseKit& k, CheckInput& in) {
       k.CopyRecord();
       in.key = "/dev/hidraw1";
     },
     "QL_OTHER_KEY"},
    {"emulator_with_chosen_identity",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       t.CopyRecord();
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x02", kChosenIdentity});
       in.key = "/dev/hidraw1";
     },
     "QL_OTHER_PAIR"},
    {"emulator_with_chosen_identity_and_public_key",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       const std::string pub = t.Key0PublicAnswer();
       t.CopyRecord();
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x02", kChosenIdentity});
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x33", pub});
       in.key = "/dev/hidraw1";
     },
     "QL_ANSWER_INVALID"},
    {"emulator_answering_with_the_licensed_keys_signature",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       const std::string pub = t.Key0PublicAnswer();
       const std::string signature = t.HonestAnswer();
       ASSERT_EQ(signature.size(), 128u);
       t.CopyRecord();
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x02", kChosenIdentity});
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x33", pub});
       t.Ctl({"answer", "--key", "key1", "--times", "always", "0x51", "2020" + signature});
       in.key = "/dev/hidraw1";
     },
     "QL_ANSWER_INVALID"},
    {"record_signed_by_another_vendor",
     [](LicenseKit& k, CheckInput&) {
       k.Provision("0", "42", "other.key",
                   {"--force", "--current-read-password", kReadPassword, "--current-write-password",
                    kWritePassword, "--current-pin", kPin});
     },
     "QL_RECORD_SIGNATURE"},
    {"checked_with_another_vendors_key",
     [](LicenseKit&, CheckInput& in) { in.vendorPublic = "other.key.pub"; }, "QL_RECORD_SIGNATURE"},
    {"another_product", [](LicenseKit&, CheckInput& in) { in.product = "8"; }, "QL_OTHER_PRODUCT"},
    {"expired",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--at", "2030-01-02"};
     },
     "QL_EXPIRED"},
    {"clock_before_the_licence_was_issued",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--at", "2020-01-01"};
     },
     "QL_CLOCK_BACK"},
    {"clock_rolled_back",
     [](LicenseKit& k, CheckInput& in) {
       CheckInput later;
       later.extra = {"--at", "2029-06-01"};
       ToolRun passed = k.Check(later);
       ASSERT_EQ(LicenseKit::Reason(passed), "QL_OK") << passed.Describe();
       in.extra = {"--at", "2029-01-01"};
     },
     "QL_CLOCK_BACK"},
    {"missing_feature",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--feature", "2"};
     },
     "QL_FEATURE_MISSING"},
    {"revoked",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--revoked", "42"};
     },
     "QL_REVOKED"},
    {"key_unplugged", [](LicenseKit& k, CheckInput& in) { k.UnplugBoth(in); }, "QL_NO_KEY"},
    {"blank_key",
     [](LicenseKit&, CheckInput& in) {
       in.key = "/dev/hidraw1";
       in.readPassword = kFactoryPassword;
     },
     "QL_NO_RECORD"},
    {"wrong_read_password",
     [](LicenseKit&, CheckInput& in) { in.readPassword = "11111111:22222223"; }, "QL_READ_REFUSED"},
    {"wrong_pin", [](LicenseKit&, CheckInput& in) { in.pin = "0000000000000000"; },
     "QL_PIN_REFUSED"},
};

TEST_P(LicenseAttack, FailsWithItsReason) {
  CheckInput in;
  GetParam().arrange(*this, in);
  if (HasFatalFailure()) return;
  ToolRun run = Check(in);
  EXPECT_EQ(Reason(run), GetParam().reason) << run.Describe();
  EXPECT_EQ(run.status, std::string(GetParam().reason) == "QL_OK" ? 0 : 1) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Attacks, LicenseAttack, testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one byte of the record changed -----------------------------------------------------

struct Edit {
  const char* name;
  std::size_t offset;  // from the end when fromEnd
  bool fromEnd;
  const char* reason;
};

void PrintTo(const Edit& edit, std::ostream* out) {
  *out << edit.name;
}

class LicenseRecordEdit : public LicenseKit, public testing::WithParamInterface<Edit> {};

const Edit kEdits[] = {
    {"version", 4, false, "QL_RECORD_MALFORMED"},
    {"length", 7, false, "QL_RECORD_MALFORMED"},
    {"product", 11, false, "QL_RECORD_SIGNATURE"},
    {"serial", 19, false, "QL_RECORD_SIGNATURE"},
    {"expiry", 30, false, "QL_RECORD_SIGNATURE"},
    {"features", 43, false, "QL_RECORD_SIGNATURE"},
    {"key_identity", 44, false, "QL_RECORD_SIGNATURE"},
    {"public_key", 100, false, "QL_RECORD_SIGNATURE"},
    {"name", 65, true, "QL_RECORD_SIGNATURE"},
    {"signature", 1, true, "QL_RECORD_SIGNATURE"},
};

TEST_P(LicenseRecordEdit, FailsTheCheck) {
  std::string record = Slurp(folder_ / "rec0.bin");
  ASSERT_GT(record.size(), 200u);
  const std::size_t at = GetParam().fromEnd ? record.size() - GetParam().offset : GetParam().offset;
  record[at] = static_cast<char>(record[at] ^ 0x01);
  Spill(folder_ / "edited.bin", record);
  // The vendor's write password: the attacker with a key of their own is the case above.
  ToolRun wrote =
      Tool({"write", "-a", "0", "--file", folder_ / "edited.bin", "-p", kWritePassword});
  ASSERT_EQ(wrote.status, 0) << wrote.Describe();
  ToolRun run = Check({});
  EXPECT_EQ(Reason(run), GetParam().reason) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Edits, LicenseRecordEdit, testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sealed resources -------------------------------------------------------------------

struct Opening {
  const char* name;
  std::function<void(LicenseKit&, CheckInput&)> arrange;
  const char* reason;
};

void PrintTo(const Opening& opening, std::ostream* out) {
  *out << opening.name;
}

class LicenseSealed : public LicenseKit, public testing::WithParamInterface<Opening> {};

const Opening kOpenings[] = {
    {"for_the_product_on_its_key", [](LicenseKit& k, CheckInput&) { k.SealForProduct(); }, "QL_OK"},
    {"for_the_key_on_that_key", [](LicenseKit& k, CheckInput&) { k.SealForKey0("sealed"); },
     "QL_OK"},
    {"for_the_product_on_another_key_of_it",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       t.SealForProduct();
       t.Provision("/dev/hidraw1", "43", "v.key", {"--product-sealing"});
       in.key = "/dev/hidraw1";
     },
     "QL_OK"},
    {"for_one_key_on_another_key",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       t.SealForKey0("sealed");
       t.Provision("/dev/hidraw1", "43", "v.key", {"--product-sealing"});
       in.key = "/dev/hidraw1";
     },
     "QL_SEAL_OTHER_KEY"},
    {"for_the_product_on_a_key_without_its_data_key",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       t.SealForProduct();
       t.Provision("/dev/hidraw1", "43", "v.key");
       in.key = "/dev/hidraw1";
     },
     "QL_SEAL_OTHER_KEY"},
    {"with_one_byte_changed",
     [](LicenseKit& k, CheckInput&) {
       auto& t = k;
       t.SealForProduct();
       std::string sealed = Slurp(t.folder_ / "sealed");
       sealed[sealed.size() - 20] = static_cast<char>(sealed[sealed.size() - 20] ^ 0x80);
       Spill(t.folder_ / "sealed", sealed);
     },
     "QL_SEAL_DAMAGED"},
    {"without_the_key",
     [](LicenseKit& k, CheckInput& in) {
       auto& t = k;
       t.SealForProduct();
       t.UnplugBoth(in);
     },
     "QL_NO_KEY"},
    {"truncated",
     [](LicenseKit& k, CheckInput&) {
       auto& t = k;
       t.SealForProduct();
       Spill(t.folder_ / "sealed", Slurp(t.folder_ / "sealed").substr(0, 30));
     },
     "QL_SEAL_MALFORMED"},
};

TEST_P(LicenseSealed, OpensOnlyWhereItShould) {
  CheckInput in;
  GetParam().arrange(*this, in);
  if (HasFatalFailure()) return;
  in.extra = {"--in", folder_ / "sealed", "--out", folder_ / "opened"};
  ToolRun run = Check(in, "unseal");
  EXPECT_EQ(Reason(run), GetParam().reason) << run.Describe();
  if (std::string(GetParam().reason) == "QL_OK") {
    EXPECT_EQ(Slurp(folder_ / "opened"), kResource);
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / "opened").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    EXPECT_FALSE(std::filesystem::exists(folder_ / "opened"));
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, LicenseSealed, testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the provisioning's own rules -------------------------------------------------------

TEST_F(LicenseKit, ProvisioningRefusesALicensedKeyWithoutForce) {
  ToolRun again = Tool({"--json", "license", "provision", "--vendor-key", folder_ / "v.key",
                        "--product", "7", "--serial", "44", "--read-password", kReadPassword,
                        "--write-password", kWritePassword, "--pin", kPin});
  EXPECT_EQ(Reason(again), "QL_ALREADY_LICENSED") << again.Describe();
  // The licence it holds is untouched.
  EXPECT_EQ(Reason(Check({})), "QL_OK");
}

TEST_F(LicenseKit, TheVendorKeyIsTheOwnersAloneAndNeverReplaced) {
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "v.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ToolRun again = Tool({"license", "vendor-key", "--out", folder_ / "v.key"});
  EXPECT_NE(again.status, 0);
  // A vendor key others may read is refused, not used.
  ASSERT_EQ(::chmod((folder_ / "v.key").c_str(), 0644), 0);
  ToolRun sealed = Tool({"license", "seal", "--in", folder_ / "resource.txt", "--out",
                         folder_ / "sealed", "--vendor-key", folder_ / "v.key", "--product", "7"});
  EXPECT_EQ(sealed.status, 2) << sealed.Describe();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "sealed"));
}

TEST_F(LicenseKit, TheKeysPrivateHalfIsNowhereInTheToolsOutput) {
  ToolRun made = Tool({"--json", "--key", "/dev/hidraw1", "license", "provision", "--vendor-key",
                       folder_ / "v.key", "--product", "7", "--serial", "43", "--read-password",
                       kReadPassword, "--write-password", kWritePassword, "--pin", kPin,
                       "--record-out", folder_ / "rec1.bin"});
  ASSERT_EQ(made.status, 0) << made.Describe();
  // The emulator's state shows what the key holds: its private key must be in nothing the
  // provisioning printed or wrote.
  ToolRun state =
      RunProgram(kDaemon, {"ctl", "--socket", daemon_->socket(), "state", "--secrets"}, RunWith{});
  ASSERT_EQ(state.status, 0) << state.Describe();
  nlohmann::json keys = nlohmann::json::parse(state.out, nullptr, false);
  ASSERT_TRUE(keys.is_object()) << state.out;
  const std::string privateKey = keys["key1"].value("sm2_private", "");
  ASSERT_EQ(privateKey.size(), 64u) << state.out;
  ASSERT_NE(privateKey, std::string(64, '0'));
  for (const std::string& text : {made.out, made.err, Hex(Slurp(folder_ / "rec1.bin"))}) {
    EXPECT_EQ(text.find(privateKey), std::string::npos);
  }
}

// ---- renewal ----------------------------------------------------------------------------

struct Renewal {
  const char* name;
  std::function<void(LicenseKit&, CheckInput&)> arrange;
  const char* reason;
};

void PrintTo(const Renewal& renewal, std::ostream* out) {
  *out << renewal.name;
}

class LicenseRenewal : public LicenseKit, public testing::WithParamInterface<Renewal> {
 public:
  // key0's record renewed to 2032, with feature 2 besides.
  void Renew() {
    ToolRun renewed =
        Tool({"license", "renew", "--vendor-key", folder_ / "v.key", "--record",
              folder_ / "rec0.bin", "--out", folder_ / "renewal.bin", "--feature", "1", "--feature",
              "2", "--issued", "2029-01-01", "--expires", "2032-01-01"});
    ASSERT_EQ(renewed.status, 0) << renewed.Describe();
  }
};

const Renewal kRenewals[] = {
    {"extends_the_expiry",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--at", "2031-01-01", "--feature", "2"};
     },
     "QL_OK"},
    {"ends_when_it_says",
     [](LicenseKit&, CheckInput& in) {
       in.extra = {"--at", "2032-02-01"};
     },
     "QL_EXPIRED"},
    {"edited",
     [](LicenseKit& k, CheckInput&) {
       std::string renewal = Slurp(k.folder_ / "renewal.bin");
       renewal[30] = static_cast<char>(renewal[30] + 1);  // the expiry
       Spill(k.folder_ / "renewal.bin", renewal);
     },
     "QL_RECORD_SIGNATURE"},
    {"on_another_key",
     [](LicenseKit& k, CheckInput& in) {
       k.Provision("/dev/hidraw1", "43", "v.key");
       in.key = "/dev/hidraw1";
     },
     "QL_OTHER_KEY"},
    {"for_the_keys_earlier_pair",
     [](LicenseKit& k, CheckInput&) {
       // Provisioned again, the key has a new pair: a renewal of the old record is worthless.
       k.Provision("/dev/hidraw0", "42", "v.key",
                   {"--force", "--current-read-password", kReadPassword, "--current-write-password",
                    kWritePassword, "--current-pin", kPin});
     },
     "QL_OTHER_KEY"},
    {"older_than_the_keys_record",
     [](LicenseKit& k, CheckInput& in) {
       // Issued before the key's own record: passed over, and the key's record ends in 2030.
       std::filesystem::remove(k.folder_ / "renewal.bin");
       ToolRun renewed =
           k.Tool({"license", "renew", "--vendor-key", k.folder_ / "v.key", "--record",
                   k.folder_ / "rec0.bin", "--out", k.folder_ / "renewal.bin", "--issued",
                   "2026-01-01", "--expires", "2032-01-01"});
       ASSERT_EQ(renewed.status, 0) << renewed.Describe();
       in.extra = {"--at", "2031-01-01"};
     },
     "QL_EXPIRED"},
};

TEST_P(LicenseRenewal, TakesOnlyWhatTheVendorSignedForThisKey) {
  Renew();
  if (HasFatalFailure()) return;
  CheckInput in;
  GetParam().arrange(*this, in);
  if (HasFatalFailure()) return;
  in.extra.insert(in.extra.end(), {"--update", folder_ / "renewal.bin"});
  ToolRun run = Check(in);
  EXPECT_EQ(Reason(run), GetParam().reason) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Renewals, LicenseRenewal, testing::ValuesIn(kRenewals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the example application ------------------------------------------------------------

class LicensedApp : public LicenseKit {
 protected:
  void SetUp() override {
    if (kLicensedApp.empty()) GTEST_SKIP() << "the examples are not built";
    LicenseKit::SetUp();
    if (!HasFatalFailure()) SealForProduct();
  }
};

const std::string kEmuDir = std::string(QUORBEL_BINARY_DIR) + "/emu";

TEST_F(LicensedApp, RunsAndOpensItsResourceWithItsKey) {
  ToolRun run = RunApp(kEmuDir);
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_NE(run.out.find(std::string("resource: ") + kResource), std::string::npos)
      << run.Describe();
}

TEST_F(LicensedApp, AStandInLibraryWithAFixedSignatureFails) {
  ToolRun run = RunApp(QUORBEL_LICENSE_STANDIN_DIR);
  EXPECT_NE(run.out.find("check: QL_ANSWER_INVALID"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.out.find("resource:"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.status, 1);
}

TEST_F(LicensedApp, ASignatureReplayedFromAnEarlierCheckFails) {
  const std::string signature = HonestAnswer();
  ASSERT_EQ(signature.size(), 128u);
  ToolRun run = RunApp(QUORBEL_LICENSE_STANDIN_DIR, {"QUORBEL_STANDIN_SIGNATURE=" + signature});
  EXPECT_NE(run.out.find("check: QL_ANSWER_INVALID"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.status, 1);
}

TEST_F(LicensedApp, StopsWhenItsKeyIsUnpluggedBetweenTwoChecks) {
  const std::vector<std::string> settings = {
      "QUORBEL_EMULATOR=" + daemon_->socket(), "LD_LIBRARY_PATH=" + kEmuDir,
      std::string("QUORBEL_READ_PASSWORD=") + kReadPassword, std::string("QUORBEL_PIN=") + kPin,
      // The licensed key by its path: with none, the library would reach the other key.
      "QUORBEL_KEY=/dev/hidraw0"};
  Started app = Start(kLicensedApp,
                      {folder_ / "v.key.pub", "7", folder_ / "sealed", folder_ / "state", "--wait"},
                      settings, /*withInput=*/true);
  ASSERT_GT(app.pid, 0);
  // Read until the resource is open: the first check has passed.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
  while (seen.find("resource:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd fd{app.out, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(app.out, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(seen.find("check: QL_OK"), std::string::npos) << seen;
  Ctl({"unplug", "key0"});
  ToolRun rest = Finish(app, kRunSeconds, "\n");
  EXPECT_NE((seen + rest.out).find("present: QL_NO_KEY"), std::string::npos)
      << seen << rest.Describe();
  EXPECT_EQ(rest.status, 1);
}

// ---- the Python program over the binding ------------------------------------------------

const std::string kPython = "/usr/bin/python3";

class LicensedPythonApp : public LicensedApp {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
    LicensedApp::SetUp();
  }
  ToolRun RunPython(const std::string& library) {
    const std::string binary = QUORBEL_BINARY_DIR;
    return RunProgram(
        kPython,
        {std::string(QUORBEL_SOURCE_DIR) + "/examples/licensed_app.py", folder_ / "v.key.pub", "7",
         folder_ / "sealed", folder_ / "state"},
        RunWith{
            .environment = {"QUORBEL_EMULATOR=" + daemon_->socket(), "QUORBEL_LIBRARY=" + library,
                            "QUORBEL_LICENSE_LIBRARY=" + binary + "/libquorbel-license.so.1",
                            std::string("PYTHONPATH=") + QUORBEL_SOURCE_DIR + "/bindings/python",
                            "PYTHONDONTWRITEBYTECODE=1",
                            std::string("QUORBEL_READ_PASSWORD=") + kReadPassword,
                            std::string("QUORBEL_PIN=") + kPin, "QUORBEL_KEY=/dev/hidraw0"}});
  }
};

TEST_F(LicensedPythonApp, RunsAndOpensItsResourceWithItsKey) {
  ToolRun run = RunPython(std::string(QUORBEL_BINARY_DIR) + "/libquorbel-emu.so.6");
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_NE(run.out.find(std::string("resource: ") + kResource), std::string::npos)
      << run.Describe();
}

TEST_F(LicensedPythonApp, AStandInLibraryWithAFixedSignatureFails) {
  ToolRun run = RunPython(std::string(QUORBEL_LICENSE_STANDIN_DIR) + "/libquorbel.so.6");
  EXPECT_NE(run.out.find("failed: QL_ANSWER_INVALID"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.out.find("resource:"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.status, 1);
}

// ---- the C# binding, under mono ---------------------------------------------------------

class LicensedCSharpApp : public LicensedApp {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/mcs") || !std::filesystem::exists("/usr/bin/mono")) {
      GTEST_SKIP() << "no mcs and mono";
    }
    LicensedApp::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string source = QUORBEL_SOURCE_DIR;
    ToolRun built = RunProgram(
        "/usr/bin/mcs",
        {"-nologo", "-warnaserror", "-out:" + (folder_ / "check.exe"),
         source + "/bindings/dotnet/License.cs", source + "/tests/license/license_check.cs"},
        RunWith{});
    ASSERT_EQ(built.status, 0) << built.Describe();
  }
  ToolRun RunCSharp(const std::string& library) {
    return RunProgram(
        "/usr/bin/mono",
        {folder_ / "check.exe", folder_ / "v.key.pub", "7", folder_ / "sealed", folder_ / "state"},
        RunWith{.environment = {"QUORBEL_EMULATOR=" + daemon_->socket(),
                                "QUORBEL_LIBRARY=" + library,
                                std::string("LD_LIBRARY_PATH=") + QUORBEL_BINARY_DIR,
                                std::string("QUORBEL_READ_PASSWORD=") + kReadPassword,
                                std::string("QUORBEL_PIN=") + kPin, "QUORBEL_KEY=/dev/hidraw0",
                                "HOME=" + folder_.path()}});
  }
};

TEST_F(LicensedCSharpApp, ChecksAndOpensItsResourceWithItsKey) {
  ToolRun run = RunCSharp(std::string(QUORBEL_BINARY_DIR) + "/libquorbel-emu.so.6");
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_NE(run.out.find(std::string("resource: ") + kResource), std::string::npos)
      << run.Describe();
  EXPECT_NE(run.out.find("present: QL_OK"), std::string::npos) << run.Describe();
}

TEST_F(LicensedCSharpApp, AStandInLibraryWithAFixedSignatureFails) {
  ToolRun run = RunCSharp(std::string(QUORBEL_LICENSE_STANDIN_DIR) + "/libquorbel.so.6");
  EXPECT_NE(run.out.find("failed: QL_ANSWER_INVALID"), std::string::npos) << run.Describe();
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace quorbel::test::tool
