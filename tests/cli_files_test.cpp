// SPDX-License-Identifier: BSD-2-Clause
// Files both ways: what the tool encrypts it decrypts (each direction bounded by what the other
// gives), SM3 of any file as openssl gives it, and messages to sign from files.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "emulator/key_state.h"
#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

const std::string kPin(emu::kFactoryPin.begin(), emu::kFactoryPin.end());
constexpr std::size_t kLargest = 1 << 20;  // the largest plaintext file the tool takes

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.running()) << "the daemon did not start"; }
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--emulator", daemon_.socket(), "--json", "--quiet"});
    return RunProgram(kTool, args);
  }
  nlohmann::json Ok(const std::vector<std::string>& args) {
    ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << "\n" << run.Describe();
    return run.Json();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  TempFolder dir_;
  Daemon daemon_{dir_};
};

// The ciphertext of the largest plaintext is taken back; one byte more is refused before
// anything is asked, as a file to correct.
TEST_F(CliFiles, EachDecryptTakesWhatItsEncryptGivesAtTheLargest) {
  nlohmann::json pair = Ok({"sm2", "keygen", "--show-private"});
  struct Case {
    std::vector<std::string> decrypt;
    std::size_t largest;  // what encrypting kLargest bytes gives
  };
  const std::vector<Case> cases = {
      {{"key-sm2", "decrypt", "--pin", kPin}, kLargest + 97 * (kLargest / 128)},
      {{"sm2", "decrypt", "--private-key", pair.value("private_key", "")}, kLargest + 97},
  };
  for (const Case& c : cases) {
    for (std::size_t size : {c.largest, c.largest + 1}) {
      std::vector<std::string> args = c.decrypt;
      args.insert(args.end(), {"--file", File("cipher.bin", std::string(size, '\x01'))});
      ToolRun run = Tool(args);
      const bool tooLong =
          run.Json()["error"].value("message", "").find("is longer than") != std::string::npos;
      EXPECT_EQ(tooLong, size > c.largest) << c.decrypt[0] << " " << size << "\n" << run.out;
      if (size > c.largest) {
        EXPECT_EQ(run.status, 2) << run.Describe();
      }
    }
  }
}

TEST_F(CliFiles, WhatIsEncryptedDecryptsBack) {
  nlohmann::json pair = Ok({"sm2", "keygen", "--show-private"});
  const std::string x = pair.value("x", ""), y = pair.value("y", ""),
                    d = pair.value("private_key", "");
  struct Case {
    std::vector<std::string> encrypt, decrypt;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {{"sm2", "encrypt", "--x", x, "--y", y}, {"sm2", "decrypt", "--private-key", d}, kLargest},
      // A few pieces: the key encrypts one piece per exchange.
      {{"key-sm2", "encrypt"}, {"key-sm2", "decrypt", "--pin", kPin}, 3 * 128 + 5},
  };
  Ok({"key-sm2", "keygen", "--force"});
  for (const Case& c : cases) {
    const std::string plain = RandomBytes(c.size, 7);
    std::vector<std::string> encrypt = c.encrypt;
    encrypt.insert(encrypt.end(), {"--file", File("plain.bin", plain), "--out", dir_ / "c.bin"});
    Ok(encrypt);
    std::vector<std::string> decrypt = c.decrypt;
    decrypt.insert(decrypt.end(), {"--file", dir_ / "c.bin", "--out", dir_ / "back.bin"});
    Ok(decrypt);
    EXPECT_TRUE(ReadWhole(dir_ / "back.bin") == plain) << c.encrypt[0];
  }
}

// `openssl dgst -sm3 -r FILE`: the digest, in lower case, first.
std::string OpensslSm3(const std::string& path) {
  ToolRun run = RunProgram("/usr/bin/openssl", {"dgst", "-sm3", "-r", path});
  std::string digest = run.status == 0 ? run.out.substr(0, 64) : "";
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

TEST_F(CliFiles, Sm3OfAnyFileIsOpensslsDigest) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl to compare with";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"abc", "abc"},
      {"zeros", std::string("a\0b\0\0c", 6)},
      {"larger than a megabyte", RandomBytes(3 * kLargest + 17, 3)},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = File("f.bin", bytes);
    const std::string want = OpensslSm3(path);
    ASSERT_EQ(want.size(), 64u) << name;
    EXPECT_EQ(Ok({"sm3", "hash", "--file", path})["sm3"], want) << name;
  }
  // Hex bytes with a zero byte as well.
  EXPECT_EQ(Ok({"sm3", "hash", "--hex", "610062"})["sm3"],
            OpensslSm3(File("h.bin", std::string("a\0b", 3))));
}

// The library's digest of texts and the file digest agree.
TEST_F(CliFiles, TheLibrarysSm3AndTheFileDigestAgreeOnTexts) {
  for (const std::string& text : {std::string("abc"), std::string(64, 'a'), std::string(1000, 'q'),
                                  std::string("h\xC3\xA9llo")}) {
    EXPECT_EQ(Ok({"sm3", "hash", "--text", text})["sm3"],
              Ok({"sm3", "hash", "--file", File("t.txt", text)})["sm3"])
        << text.size();
  }
}

TEST_F(CliFiles, AMessageToSignComesFromAFile) {
  nlohmann::json pair = Ok({"sm2", "keygen", "--show-private"});
  const std::string x = pair.value("x", ""), y = pair.value("y", "");
  const std::string message = "a message in a file\nof two lines";
  const std::string file = File("m.txt", message);
  const std::string id = "1234567812345678";
  nlohmann::json host = Ok(
      {"sm2", "sign", "--id", id, "--file", file, "--private-key", pair.value("private_key", "")});
  Ok({"sm2", "verify", "--id", id, "-m", message, "--x", x, "--y", y, "--signature",
      host.value("signature", "")});

  nlohmann::json onKey = Ok({"key-sm2", "keygen", "--force"});
  nlohmann::json signedOnKey = Ok({"key-sm2", "sign", "--file", file, "--pin", kPin});
  Ok({"sm2", "verify", "--id", id, "--file", file, "--x", onKey.value("x", ""), "--y",
      onKey.value("y", ""), "--signature", signedOnKey.value("signature", "")});
}

// The exports sign texts: a zero byte would end the message early, so the file is refused,
// naming where the byte is, before the PIN or the private key is asked for.
TEST_F(CliFiles, AFileWithAZeroByteIsRefusedNamingItsOffset) {
  const std::string file = File("z.bin", std::string("hello\0world", 11));
  const std::string sig(128, '0'), coordinate(64, '1');
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"key-sm2", "sign", "--file", file},
                                             {"sm2", "sign", "--id", "1", "--file", file},
                                             {"sm2", "verify", "--id", "1", "--file", file, "--x",
                                              coordinate, "--y", coordinate, "--signature", sig}}) {
    ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2) << args[0] << " " << args[1] << "\n" << run.Describe();
    EXPECT_NE(run.Json()["error"].value("message", "").find("holds a zero byte at offset 5"),
              std::string::npos)
        << run.out;
  }
}

}  // namespace
}  // namespace quorbel::test::tool
