// SPDX-License-Identifier: BSD-2-Clause
// license: the vendor's side of libquorbel-license (vendor key, provisioning, sealing) and the
// application's check, for support staff. Every step is the kit's; the tool only gathers the
// inputs and shows the outcome.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <type_traits>

#include "cli.h"
#include "library.h"
#include "quorbel_license.h"

#ifndef QUORBEL_TOOL_INSTALL_LIBDIR
#define QUORBEL_TOOL_INSTALL_LIBDIR "lib"
#endif

namespace quorbel::cli {
namespace {

// The kit, loaded when a licence command runs, as the library is: the tool links neither.
// clang-format off
#define QUORBEL_TOOL_KIT(X)                                                                        \
  X(quorbel_license_reason_name) X(quorbel_license_reason_text) X(quorbel_license_open)            \
  X(quorbel_license_close) X(quorbel_license_set_key) X(quorbel_license_set_product)               \
  X(quorbel_license_set_read_password) X(quorbel_license_set_pin) X(quorbel_license_revoke)        \
  X(quorbel_license_set_state_dir) X(quorbel_license_set_clock) X(quorbel_license_check)           \
  X(quorbel_license_present) X(quorbel_license_info) X(quorbel_license_last_answer)                \
  X(quorbel_license_unseal) X(quorbel_license_vendor_keygen) X(quorbel_license_load_vendor_key)    \
  X(quorbel_license_load_vendor_public) X(quorbel_license_provision)                               \
  X(quorbel_license_read_record) X(quorbel_license_verify_record)                                  \
  X(quorbel_license_sealed_overhead) X(quorbel_license_seal) X(quorbel_license_set_update)        \
  X(quorbel_license_renew)
// clang-format on

struct Kit {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declaration, not an expression
#define QUORBEL_TOOL_KIT_POINTER_(name) decltype(&::name) name = nullptr;
  QUORBEL_TOOL_KIT(QUORBEL_TOOL_KIT_POINTER_)
#undef QUORBEL_TOOL_KIT_POINTER_
};
Kit kit;
// The commands call the kit by its own names, through the table.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declaration, not an expression
#define QUORBEL_TOOL_KIT_ALIAS_(name) decltype(&::name)& name = kit.name;
QUORBEL_TOOL_KIT(QUORBEL_TOOL_KIT_ALIAS_)
#undef QUORBEL_TOOL_KIT_ALIAS_

constexpr char kKitSoname[] = "libquorbel-license.so.1";

// Beside the tool (the build folder), in the installed library folder, then by its soname.
void LoadKit() {
  static void* handle = nullptr;
  if (handle) return;
  // These commands hold the vendor's key, the write password and PINs: no core dump of them,
  // and no other process of the user's attaching to read them.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::string here = ToolFolder();
  for (const std::string& path :
       {here + "/" + kKitSoname, here + "/../" QUORBEL_TOOL_INSTALL_LIBDIR "/" + kKitSoname,
        std::string(kKitSoname)}) {
    if (path[0] == '/' && ::access(path.c_str(), F_OK) != 0) continue;
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
  }
  if (!handle) throw UsageFailure(std::string("cannot load ") + kKitSoname + ": " + ::dlerror());
  auto bind = [&](const char* symbol, auto& pointer) {
    void* found = ::dlsym(handle, symbol);
    if (!found) throw UsageFailure(std::string(kKitSoname) + " does not export " + symbol);
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(found);
  };
#define QUORBEL_TOOL_KIT_BIND_(name) bind(#name, kit.name);
  QUORBEL_TOOL_KIT(QUORBEL_TOOL_KIT_BIND_)
#undef QUORBEL_TOOL_KIT_BIND_
}

constexpr char kSecretHelp[] = " (or -, env:NAME, @FILE; asked for when omitted)";

// The kit's reason as a failure: the reason's name is what scripts read.
class LicenseFailure : public Failure {
 public:
  LicenseFailure(int reason, const std::string& doing)
      : Failure(kExitFailed, "licence",
                doing + ": " + quorbel_license_reason_name(reason) + ": " +
                    quorbel_license_reason_text(reason)) {}
};

// A context over the library the tool has bound, for the key --key names.
struct Context {
  QuorbelLicense* l = nullptr;
  explicit Context(const Session& s) {
    LoadKit();
    const std::string library = BoundLibraryPath();
    const int reason = quorbel_license_open(&l, library.empty() ? nullptr : library.c_str());
    if (reason != QL_OK) throw LicenseFailure(reason, "opening the licensing kit over " + library);
    quorbel_license_set_key(l, s.key());
  }
  ~Context() { quorbel_license_close(l); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  void Need(int reason, const std::string& doing) const {
    if (reason != QL_OK) throw LicenseFailure(reason, doing);
  }
};

struct Password {
  std::string first, second;
  std::string Joined() const { return first + ":" + second; }
};

Password ReadPassword(const std::string& option, const SecretUse& use) {
  const std::string text = ReadSecret(option, use);
  const auto colon = text.find(':');
  Password pw;
  if (colon != std::string::npos) pw = {text.substr(0, colon), text.substr(colon + 1)};
  for (const std::string* word : {&pw.first, &pw.second}) {
    if (colon == std::string::npos || word->empty() || word->size() > 8 ||
        !std::all_of(word->begin(), word->end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      throw UsageFailure(use.what + ": give two words of hex digits, like FFFFFFFF:FFFFFFFF");
    }
  }
  return pw;
}

using Pin = std::array<unsigned char, 16>;

Pin ReadPin(const std::string& option, const SecretUse& use) {
  const std::string text = ReadSecret(option, use);
  if (text.size() > 16) throw UsageFailure(use.what + ": at most 16 characters");
  Pin pin{};
  std::copy(text.begin(), text.end(), pin.begin());
  return pin;
}

// Seconds since 1970 from a number of seconds or a date YYYY-MM-DD (UTC, at midnight).
std::int64_t ParseTime(const std::string& text, const std::string& option) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && m >= 1 && m <= 12 &&
      d >= 1 && d <= 31) {
    std::tm when{};
    when.tm_year = y - 1900;
    when.tm_mon = m - 1;
    when.tm_mday = d;
    return static_cast<std::int64_t>(::timegm(&when));
  }
  char* end = nullptr;
  const long long seconds = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 0) {
    throw UsageFailure(option + ": give a date like 2027-12-31 or a number of seconds");
  }
  return seconds;
}

std::string TimeText(std::int64_t seconds) {
  if (seconds == 0) return "never";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm when{};
  char text[32] = {};
  if (::gmtime_r(&t, &when)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &when);
  return text;
}

std::uint64_t ParseFeatures(const std::vector<int>& bits) {
  std::uint64_t mask = 0;
  for (int bit : bits) {
    if (bit < 0 || bit > 63) throw UsageFailure("--feature: a feature is a number from 0 to 63");
    mask |= std::uint64_t{1} << bit;
  }
  return mask;
}

void ShowInfo(Session& s, const QuorbelLicenseInfo& info) {
  const QuorbelLicenseTerms& t = info.terms;
  nlohmann::json features = nlohmann::json::array();
  for (int bit = 0; bit < 64; ++bit) {
    if (t.features >> bit & 1) features.push_back(bit);
  }
  nlohmann::json limits = nlohmann::json::object();
  for (std::uint32_t i = 0; i < t.limitCount; ++i) {
    limits[std::to_string(t.limits[i].id)] = t.limits[i].value;
  }
  s.out.Value("product", "product", t.product);
  s.out.Value("name", "name", std::string(t.name));
  s.out.Value("serial", "serial", t.serial);
  s.out.Value("issued", "issued", TimeText(t.issued));
  s.out.Value("expires", "expires", TimeText(t.expires));
  s.out.Value("features", "features", features);
  s.out.Value("limits", "limits", limits);
  s.out.Value("key_id", "key identity", std::string(info.keyId));
  s.out.Value("chip_id", "chip identity", std::string(info.chipId));
  s.out.Value("key_public_x", "key public X", std::string(info.publicX));
  s.out.Value("key_public_y", "key public Y", std::string(info.publicY));
  s.out.Value("product_sealing", "product sealing", info.productSealing != 0);
}

// ---- vendor-key --------------------------------------------------------------------------

struct VendorKeyOptions {
  std::string out, publicOut;
};

void VendorKey(Session& s, const VendorKeyOptions& o) {
  LoadKit();
  const std::string pub = o.publicOut.empty() ? o.out + ".pub" : o.publicOut;
  const int reason = quorbel_license_vendor_keygen(o.out.c_str(), pub.c_str());
  if (reason == QL_FILE) {
    throw UsageFailure("cannot create " + o.out + " or " + pub +
                       " (an existing file is never replaced)");
  }
  if (reason != QL_OK) throw LicenseFailure(reason, "making the vendor key");
  s.out.Value("private_key_file", "vendor key (keep it secret)", o.out);
  s.out.Value("public_key_file", "vendor public key (ship it)", pub);
}

// ---- the check's inputs ------------------------------------------------------------------

struct CheckOptions {
  std::string vendorPublic, readPassword, pin, stateDir, at, update;
  long long product = -1;
  std::vector<int> features;
  std::vector<unsigned long long> revoked;
  int presence = 0;
};

void AddCheckOptions(CLI::App* cmd, CheckOptions& o, bool withPin) {
  cmd->add_option("--vendor-public", o.vendorPublic, "the vendor's public key file")->required();
  cmd->add_option("--product", o.product, "the product number the application is")->required();
  cmd->add_option("--read-password", o.readPassword,
                  std::string("the key's read password, P1:P2") + kSecretHelp);
  if (withPin) {
    cmd->add_option("--pin", o.pin, std::string("the key's PIN") + kSecretHelp);
    cmd->add_option("--state-dir", o.stateDir,
                    "the folder of the last time seen (default: the user's state folder)");
    cmd->add_option("--update", o.update, "a renewal of the key's record (license renew)");
    cmd->add_option("--at", o.at,
                    "check as of this time (a date or seconds; needs --state-dir, so that the "
                    "user's own last time seen is not moved)");
  }
}

// The clock --at sets.
std::int64_t FixedClock(void* arg) {
  return *static_cast<std::int64_t*>(arg);
}

// A context with the application's inputs set.
void SetUp(Context& c, const CheckOptions& o, bool withPin, std::int64_t* at) {
  if (o.product < 0 || o.product > 0xFFFFFFFFLL) throw UsageFailure("--product: 0 to 4294967295");
  const int loaded = quorbel_license_load_vendor_public(c.l, o.vendorPublic.c_str());
  if (loaded != QL_OK) throw UsageFailure(o.vendorPublic + ": not a vendor public key file");
  quorbel_license_set_product(c.l, static_cast<std::uint32_t>(o.product));
  const Password pw = ReadPassword(o.readPassword, {"read password", "--read-password"});
  quorbel_license_set_read_password(c.l, pw.first.c_str(), pw.second.c_str());
  if (!withPin) return;
  const Pin pin = ReadPin(o.pin, {"PIN", "--pin"});
  quorbel_license_set_pin(c.l, pin.data(), pin.size());
  if (!o.stateDir.empty()) {
    if (o.stateDir[0] != '/') throw UsageFailure("--state-dir: give an absolute path");
    quorbel_license_set_state_dir(c.l, o.stateDir.c_str());
  }
  if (!o.update.empty()) {
    const Bytes update = ReadInputFile(o.update, QUORBEL_LICENSE_RECORD_MAX, "the renewal");
    quorbel_license_set_update(c.l, update.data(), update.size());
  }
  if (!o.at.empty()) {
    if (o.stateDir.empty()) throw UsageFailure("--at needs --state-dir");
    *at = ParseTime(o.at, "--at");
    quorbel_license_set_clock(c.l, FixedClock, at);
  }
}

void Check(Session& s, const CheckOptions& o, Context& c) {
  for (unsigned long long serial : o.revoked) quorbel_license_revoke(c.l, serial);
  const int reason = quorbel_license_check(c.l, ParseFeatures(o.features));
  char answer[129] = {};
  quorbel_license_last_answer(c.l, answer);
  s.out.Set("answer", answer);
  s.out.Set("reason", quorbel_license_reason_name(reason));
  if (reason != QL_OK) throw LicenseFailure(reason, "checking the licence");
  QuorbelLicenseInfo info{};
  quorbel_license_info(c.l, &info);
  ShowInfo(s, info);
  for (int i = 0; i < o.presence; ++i) {
    const int present = quorbel_license_present(c.l);
    if (present != QL_OK) {
      s.out.Set("reason", quorbel_license_reason_name(present));
      throw LicenseFailure(present, "checking that the key is still there");
    }
  }
  s.out.Value("verdict", "licence", "holds");
}

void CheckCommand(Session& s, const CheckOptions& o) {
  Context c(s);
  std::int64_t at = 0;
  SetUp(c, o, true, &at);
  Check(s, o, c);
}

// ---- show --------------------------------------------------------------------------------

struct ShowOptions {
  CheckOptions check;
  std::string record;
};

void Show(Session& s, const ShowOptions& o) {
  Context c(s);
  unsigned char record[QUORBEL_LICENSE_RECORD_MAX];
  std::size_t length = 0;
  if (!o.record.empty()) {
    const int loaded = quorbel_license_load_vendor_public(c.l, o.check.vendorPublic.c_str());
    if (loaded != QL_OK)
      throw UsageFailure(o.check.vendorPublic + ": not a vendor public key file");
    const Bytes bytes = ReadInputFile(o.record, QUORBEL_LICENSE_RECORD_MAX, "the record");
    std::copy(bytes.begin(), bytes.end(), record);
    length = bytes.size();
  } else {
    std::int64_t unused = 0;
    SetUp(c, o.check, false, &unused);
    c.Need(quorbel_license_read_record(c.l, record, sizeof record, &length),
           "reading the licence record");
  }
  QuorbelLicenseInfo info{};
  const int reason = quorbel_license_verify_record(c.l, record, length, &info);
  s.out.Set("reason", quorbel_license_reason_name(reason));
  c.Need(reason, "verifying the licence record");
  s.out.Value("signature", "vendor signature", "valid");
  ShowInfo(s, info);
}

// ---- provision ---------------------------------------------------------------------------

struct ProvisionOptions {
  std::string vendorKey, name, expires, issued, readPassword, writePassword, currentRead,
      currentWrite, pin, currentPin, recordOut, record;
  long long product = -1;
  unsigned long long serial = 0;
  std::vector<int> features;
  std::vector<std::string> limits;
  bool productSealing = false, force = false;
};

// The terms the options give (product and serial: a renewal keeps the record's).
QuorbelLicenseTerms Terms(const ProvisionOptions& o) {
  if (o.product < 0 || o.product > 0xFFFFFFFFLL) throw UsageFailure("--product: 0 to 4294967295");
  if (o.name.size() > QUORBEL_LICENSE_NAME_MAX) throw UsageFailure("--name: at most 64 bytes");
  if (o.limits.size() > QUORBEL_LICENSE_MAX_LIMITS) throw UsageFailure("--limit: at most 16");
  QuorbelLicenseTerms terms{};
  terms.product = static_cast<std::uint32_t>(o.product);
  terms.serial = o.serial;
  terms.issued = o.issued.empty() ? static_cast<std::int64_t>(std::time(nullptr))
                                  : ParseTime(o.issued, "--issued");
  terms.expires = o.expires.empty() ? 0 : ParseTime(o.expires, "--expires");
  terms.features = ParseFeatures(o.features);
  for (const std::string& limit : o.limits) {
    unsigned id = 0;
    unsigned long value = 0;
    char tail = 0;
    if (std::sscanf(limit.c_str(), "%u=%lu%c", &id, &value, &tail) != 2 || id > 0xFFFF ||
        value > 0xFFFFFFFFUL) {
      throw UsageFailure("--limit: give ID=VALUE, like 1=5");
    }
    terms.limits[terms.limitCount].id = static_cast<std::uint16_t>(id);
    terms.limits[terms.limitCount].value = static_cast<std::uint32_t>(value);
    ++terms.limitCount;
  }
  std::copy(o.name.begin(), o.name.end(), terms.name);
  return terms;
}

void Provision(Session& s, const ProvisionOptions& o) {
  const QuorbelLicenseTerms terms = Terms(o);
  Context c(s);
  const int loaded = quorbel_license_load_vendor_key(c.l, o.vendorKey.c_str());
  if (loaded != QL_OK) {
    throw UsageFailure(o.vendorKey + ": not a vendor key file, or others may read it (chmod 600)");
  }
  const Password currentRead =
      ReadPassword(o.currentRead, {"current read password", "--current-read-password"});
  const Password currentWrite =
      ReadPassword(o.currentWrite, {"current write password", "--current-write-password"});
  const Password read =
      ReadPassword(o.readPassword, {"new read password", "--read-password", true});
  const Password write =
      ReadPassword(o.writePassword, {"new write password", "--write-password", true});
  const Pin currentPin = ReadPin(o.currentPin, {"current PIN", "--current-pin"});
  const Pin pin = ReadPin(o.pin, {"new PIN", "--pin", true});
  unsigned char record[QUORBEL_LICENSE_RECORD_MAX];
  std::size_t length = 0;
  const int reason = quorbel_license_provision(
      c.l, &terms, o.productSealing, currentRead.Joined().c_str(), currentWrite.Joined().c_str(),
      read.Joined().c_str(), write.Joined().c_str(), currentPin.data(), pin.data(), o.force, record,
      &length);
  s.out.Set("reason", quorbel_license_reason_name(reason));
  c.Need(reason, "provisioning the key");
  if (!o.recordOut.empty()) WriteFileBytes(o.recordOut, std::span(record, length));
  QuorbelLicenseInfo info{};
  c.Need(quorbel_license_verify_record(c.l, record, length, &info), "verifying the new record");
  ShowInfo(s, info);
  s.out.Value("record_bytes", "record bytes", length);
}

void Renew(Session& s, const ProvisionOptions& o) {
  ProvisionOptions withProduct = o;
  withProduct.product = 0;
  const QuorbelLicenseTerms terms = Terms(withProduct);
  Context c(s);
  if (quorbel_license_load_vendor_key(c.l, o.vendorKey.c_str()) != QL_OK) {
    throw UsageFailure(o.vendorKey + ": not a vendor key file, or others may read it (chmod 600)");
  }
  const Bytes record = ReadInputFile(o.record, QUORBEL_LICENSE_RECORD_MAX, "the record");
  unsigned char renewal[QUORBEL_LICENSE_RECORD_MAX];
  std::size_t length = 0;
  const int reason =
      quorbel_license_renew(c.l, record.data(), record.size(), &terms, renewal, &length);
  s.out.Set("reason", quorbel_license_reason_name(reason));
  c.Need(reason, "renewing the licence");
  WriteFileBytes(o.recordOut, std::span(renewal, length));
  QuorbelLicenseInfo info{};
  c.Need(quorbel_license_verify_record(c.l, renewal, length, &info), "verifying the renewal");
  ShowInfo(s, info);
}

// ---- seal and unseal ---------------------------------------------------------------------

struct SealOptions {
  std::string in, out, vendorKey, record, vendorPublic;
  long long product = -1;
};

void Seal(Session& s, const SealOptions& o) {
  Context c(s);
  const Bytes plain = ReadInputFile(o.in, kMaxDataFile, "the resource");
  Bytes record;
  if (!o.record.empty()) {
    if (o.vendorPublic.empty()) throw UsageFailure("--record needs --vendor-public");
    if (quorbel_license_load_vendor_public(c.l, o.vendorPublic.c_str()) != QL_OK) {
      throw UsageFailure(o.vendorPublic + ": not a vendor public key file");
    }
    record = ReadInputFile(o.record, QUORBEL_LICENSE_RECORD_MAX, "the record");
  } else {
    if (o.vendorKey.empty() || o.product < 0 || o.product > 0xFFFFFFFFLL) {
      throw UsageFailure("give --record (one key) or --vendor-key and --product (every key)");
    }
    if (quorbel_license_load_vendor_key(c.l, o.vendorKey.c_str()) != QL_OK) {
      throw UsageFailure(o.vendorKey + ": not a vendor key file, or others may read it");
    }
    quorbel_license_set_product(c.l, static_cast<std::uint32_t>(o.product));
  }
  Bytes sealed(plain.size() + quorbel_license_sealed_overhead(!record.empty()));
  std::size_t length = 0;
  c.Need(quorbel_license_seal(c.l, record.empty() ? nullptr : record.data(), record.size(),
                              plain.data(), plain.size(), sealed.data(), sealed.size(), &length),
         "sealing the resource");
  sealed.resize(length);
  WriteFileBytes(o.out, sealed);
  s.out.Value("sealed_for", "sealed for", record.empty() ? "every key of the product" : "one key");
  s.out.Value("bytes", "bytes written", length);
}

struct UnsealOptions {
  CheckOptions check;
  std::string in, out;
};

// An opened resource is the vendor's to protect: a new file, its owner's alone, never through a
// link.
void WritePrivateFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw UsageFailure("cannot create " + path + " (an existing file is never replaced)");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || done != bytes.size()) {
    ::unlink(path.c_str());
    throw UsageFailure("cannot write " + path);
  }
}

void Unseal(Session& s, const UnsealOptions& o) {
  Context c(s);
  std::int64_t at = 0;
  SetUp(c, o.check, true, &at);
  const Bytes sealed = ReadInputFile(o.in, kMaxDataFile + 4096, "the sealed resource");
  Check(s, o.check, c);
  Bytes plain(sealed.size());
  std::size_t length = 0;
  const int reason = quorbel_license_unseal(c.l, sealed.data(), sealed.size(), plain.data(),
                                            plain.size(), &length);
  s.out.Set("reason", quorbel_license_reason_name(reason));
  c.Need(reason, "opening the sealed resource");
  plain.resize(length);
  WritePrivateFile(o.out, plain);
  s.out.Value("bytes", "bytes opened", length);
}

void AddLicenseCommands(CLI::App& app, Session& s) {
  CLI::App* group = AddGroup(
      app, "license", "The licensing kit: vendor key, provisioning, checks, sealed resources");

  auto vk = std::make_shared<VendorKeyOptions>();
  CLI::App* vendor = AddCommand(*group, s, "vendor-key",
                                "Make the vendor's SM2 key and product data key (file 0600)",
                                [&s, vk] { VendorKey(s, *vk); });
  vendor->add_option("--out", vk->out, "the private key file to create")->required();
  vendor->add_option("--public-out", vk->publicOut, "the public key file (default: OUT.pub)");

  auto p = std::make_shared<ProvisionOptions>();
  CLI::App* prov = AddCommand(*group, s, "provision",
                              "Make a blank key a licensed one: key pair, PIN, passwords, record",
                              [&s, p] { Provision(s, *p); });
  prov->add_option("--vendor-key", p->vendorKey, "the vendor key file")->required();
  prov->add_option("--product", p->product, "the product number")->required();
  prov->add_option("--serial", p->serial, "the licence serial")->required();
  prov->add_option("--name", p->name, "the product's name (at most 64 bytes)");
  prov->add_option("--feature", p->features, "a feature granted, 0 to 63 (repeat)");
  prov->add_option("--limit", p->limits, "a limit ID=VALUE (repeat, at most 16)");
  prov->add_option("--expires", p->expires, "when the licence ends (a date or seconds)");
  prov->add_option("--issued", p->issued, "when it is issued (default: now)");
  prov->add_flag("--product-sealing", p->productSealing,
                 "give the key the product's data key, for resources sealed for every key");
  prov->add_option("--read-password", p->readPassword,
                   std::string("the new read password the application carries") + kSecretHelp);
  prov->add_option("--write-password", p->writePassword,
                   std::string("the new write password only the vendor holds") + kSecretHelp);
  prov->add_option("--current-read-password", p->currentRead, "the key's read password now")
      ->default_val("FFFFFFFF:FFFFFFFF");
  prov->add_option("--current-write-password", p->currentWrite, "the key's write password now")
      ->default_val("FFFFFFFF:FFFFFFFF");
  prov->add_option("--pin", p->pin, std::string("the new PIN") + kSecretHelp);
  prov->add_option("--current-pin", p->currentPin, "the key's PIN now")
      ->default_val("0000000000000000");
  prov->add_option("--record-out", p->recordOut, "also write the record here (for renewals)");
  prov->add_flag("--force", p->force, "provision a key that already holds a licence");

  auto rn = std::make_shared<ProvisionOptions>();
  CLI::App* renew = AddCommand(*group, s, "renew",
                               "Sign a renewal of a key's record, for the application to take",
                               [&s, rn] { Renew(s, *rn); });
  renew->add_option("--vendor-key", rn->vendorKey, "the vendor key file")->required();
  renew->add_option("--record", rn->record, "the key's record (provision --record-out)")
      ->required();
  renew->add_option("--out", rn->recordOut, "the renewal file to write")->required();
  renew->add_option("--name", rn->name, "the product's name (at most 64 bytes)");
  renew->add_option("--feature", rn->features, "a feature granted, 0 to 63 (repeat)");
  renew->add_option("--limit", rn->limits, "a limit ID=VALUE (repeat, at most 16)");
  renew->add_option("--expires", rn->expires, "when the renewed licence ends");
  renew->add_option("--issued", rn->issued, "when it is issued (default: now)");

  auto sh = std::make_shared<ShowOptions>();
  CLI::App* show = AddCommand(*group, s, "show", "Show the key's licence record, verified",
                              [&s, sh] { Show(s, *sh); });
  show->add_option("--vendor-public", sh->check.vendorPublic, "the vendor's public key file")
      ->required();
  show->add_option("--product", sh->check.product, "the product number")->default_val(0);
  show->add_option("--read-password", sh->check.readPassword,
                   std::string("the key's read password, P1:P2") + kSecretHelp);
  show->add_option("--record", sh->record, "show this record file instead of the key's");

  auto ch = std::make_shared<CheckOptions>();
  CLI::App* check =
      AddCommand(*group, s, "check", "Do what the application's check does, and say why it fails",
                 [&s, ch] { CheckCommand(s, *ch); });
  AddCheckOptions(check, *ch, true);
  check->add_option("--feature", ch->features, "a feature the check asks for (repeat)");
  check->add_option("--presence", ch->presence, "then check presence this many times");
  check->add_option("--revoked", ch->revoked, "a revoked licence serial (repeat)");

  auto se = std::make_shared<SealOptions>();
  CLI::App* seal = AddCommand(*group, s, "seal",
                              "Seal a resource for one key (--record) or every key (--vendor-key)",
                              [&s, se] { Seal(s, *se); });
  seal->add_option("--in", se->in, "the resource")->required();
  seal->add_option("--out", se->out, "the sealed file")->required();
  seal->add_option("--record", se->record, "the record of the one key it opens on");
  seal->add_option("--vendor-public", se->vendorPublic, "the vendor's public key file");
  seal->add_option("--vendor-key", se->vendorKey, "the vendor key file (every key)");
  seal->add_option("--product", se->product, "the product (every key)");

  auto un = std::make_shared<UnsealOptions>();
  CLI::App* unseal = AddCommand(*group, s, "unseal", "Check the licence and open a sealed resource",
                                [&s, un] { Unseal(s, *un); });
  AddCheckOptions(unseal, un->check, true);
  unseal->add_option("--in", un->in, "the sealed file")->required();
  unseal->add_option("--out", un->out, "the opened resource")->required();
}

const bool kFamily = RegisterFamily(80, AddLicenseCommands);

}  // namespace
}  // namespace quorbel::cli
