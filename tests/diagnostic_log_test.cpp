// SPDX-License-Identifier: BSD-2-Clause
// The diagnostic log (QUORBEL_DEBUG): what a failing platform operation leaves in it, that no
// secret ever does, and that the file it names is opened as a file of the user's own.
#include "base/diagnostic_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorbel_debug_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// QUORBEL_DEBUG set to `value` for the test's length.
class DebugSetting {
 public:
  explicit DebugSetting(const std::string& value) {
    ::setenv("QUORBEL_DEBUG", value.c_str(), 1);
    ReloadDiagnosticLogForTesting();
  }
  ~DebugSetting() {
    ::unsetenv("QUORBEL_DEBUG");
    ReloadDiagnosticLogForTesting();
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string HexOf(const std::string& bytes, bool upper) {
  static const char* kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[upper][c >> 4];
    hex += kDigits[upper][c & 15];
  }
  return hex;
}

TEST(DiagnosticLog, NoSecretReachesItWhileEveryFailureIsRecorded) {
  TempDir dir;
  const fs::path log = dir.path() / "debug.log";
  DebugSetting debug(log.string());
  ASSERT_TRUE(DiagnosticLogOn());
  test::EmulatedKey key;
  const std::string path = key.HidPath();
  const std::string password1 = "7c1Qe9Zk", password2 = "M3rT5wXa";
  const std::string pin = "PIN4u8w2PIN4u8w2";
  const std::string privateKey = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
  const std::string x = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
  const std::string y = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
  unsigned char data[8] = {};
  char text[129] = {};
  // Every export below sends its secret and then fails: first the answer, then the request.
  for (emu::Op fail : {emu::Op::kGetFeature, emu::Op::kSetFeature}) {
    key.machine().ClearFaults();
    key.machine().FailAlways(fail);
    EXPECT_NE(YRead(data, 0, 8, password1.c_str(), password2.c_str(), path.c_str()), RC_OK);
    EXPECT_NE(SetReadPassword(password1.c_str(), password2.c_str(), password2.c_str(),
                              password1.c_str(), path.c_str()),
              RC_OK);
    EXPECT_NE(YtSetPin(reinterpret_cast<const unsigned char*>(pin.c_str()),
                       reinterpret_cast<const unsigned char*>(pin.c_str()), path.c_str()),
              RC_OK);
    EXPECT_NE(Set_SM2_KeyPair(privateKey.c_str(), x.c_str(), y.c_str(), nullptr, path.c_str()),
              RC_OK);
    EXPECT_NE(
        YtSign("message", text, reinterpret_cast<const unsigned char*>(pin.c_str()), path.c_str()),
        RC_OK);
  }
  const std::string written = ReadAll(log);
  for (const char* record : {"quorbel: YRead: HidGetFeature failed: errno ",
                             "quorbel: SetReadPassword: HidSetFeature failed: errno ",
                             "quorbel: YtSetPin: HidGetFeature failed: errno ",
                             "quorbel: Set_SM2_KeyPair: HidSetFeature failed: errno "}) {
    EXPECT_NE(written.find(record), std::string::npos) << record << " not in\n" << written;
  }
  std::string keyBytes;
  for (std::size_t i = 0; i < privateKey.size(); i += 2) {
    keyBytes += static_cast<char>(std::stoi(privateKey.substr(i, 2), nullptr, 16));
  }
  for (const std::string& secret : {password1, password2, pin, privateKey, keyBytes}) {
    for (const std::string& spelling : {secret, HexOf(secret, true), HexOf(secret, false)}) {
      EXPECT_EQ(written.find(spelling), std::string::npos) << HexOf(spelling, true);
    }
    // Nor any eight bytes of it in a row.
    for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
      EXPECT_EQ(written.find(secret.substr(at, 8)), std::string::npos) << secret;
    }
  }
}

TEST(DiagnosticLog, RecordsTheSystemsErrorAndTheExport) {
  TempDir dir;
  const fs::path log = dir.path() / "debug.log";
  DebugSetting debug(log.string());
  LinuxPlatform linux(dir.path() / "sys", dir.path() / "dev", dir.path());
  Platform* previous = SetPlatformOverride(&linux);
  unsigned char data[8];
  const std::string missing = (dir.path() / "dev" / "hidraw9").string();
  EXPECT_NE(YRead(data, 0, 8, "a", "b", missing.c_str()), RC_OK);
  SetPlatformOverride(previous);
  EXPECT_NE(ReadAll(log).find("quorbel: YRead: OpenDevice(" + missing +
                              ") failed: errno 2 (No such file or directory)"),
            std::string::npos)
      << ReadAll(log);
}

TEST(DiagnosticLog, IsOffUnlessAskedFor) {
  for (const char* value : {"", "0"}) {
    DebugSetting debug(value);
    EXPECT_FALSE(DiagnosticLogOn()) << value;
    test::EmulatedKey key;
    EXPECT_EQ(&CurrentPlatform(), &key.platform());
  }
  DebugSetting debug("1");  // standard error
  EXPECT_TRUE(DiagnosticLogOn());
}

// The file is the user's own: made readable by no one else, never reached through a link,
// never a FIFO or a device (which would stall or reach something else).
TEST(DiagnosticLog, TheFileNamedIsOpenedAsAFileOfTheUsersOwn) {
  TempDir dir;
  const fs::path made = dir.path() / "made.log";
  {
    const mode_t mask = ::umask(0);
    DebugSetting debug(made.string());
    ::umask(mask);
    EXPECT_TRUE(DiagnosticLogOn());
  }
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo"}) {
    DebugSetting debug((dir.path() / name).string());
    EXPECT_FALSE(DiagnosticLogOn()) << name;
  }
  EXPECT_EQ(ReadAll(target), "kept\n");
  DebugSetting debug("/dev/null");  // a device
  EXPECT_FALSE(DiagnosticLogOn());
}

}  // namespace
}  // namespace quorbel
