// SPDX-License-Identifier: BSD-2-Clause
// read, write and passwd: the key's password-guarded memory.
#include <algorithm>

#include "cli.h"
#include "library.h"

namespace quorbel::cli {
namespace {

// The user memory, addresses 0 to 2031; the library itself checks each range against it and
// says which bound a request crosses.
constexpr int kUserMemory = 2032;

// A memory password: two words of up to 8 hex digits, "FFFFFFFF:FFFFFFFF", or 16 digits.
struct Password {
  // Either word may be shorter than 8 digits; it goes to the library as typed, with no padding or
  // change of case.
  std::string first;
  std::string second;
};

// Turns the option into the two words the library calls take. A colon decides before the length
// does: "12:AB" gives "12" and "AB", while "0123456789ABCDEF" has no colon and is cut after its
// eighth digit into "01234567" and "89ABCDEF". Anything else throws a UsageFailure.
Password ParsePassword(const std::string& option, const SecretUse& use) {
  const std::string& what = use.what;
  std::string text = ReadSecret(option, use);
  std::string first;
  std::string second;
  // Only the first colon splits, so a second one stays in the second word and fails the hex check
  // below.
  if (auto colon = text.find(':'); colon != std::string::npos) {
    first = text.substr(0, colon);
    second = text.substr(colon + 1);
  } else if (text.size() == 16) {
    first = text.substr(0, 8);
    second = text.substr(8);
  } else {
    throw UsageFailure(what + ": give two words of hex digits, like FFFFFFFF:FFFFFFFF");
  }
  // Both forms meet here, since the 16-character form has only been measured so far. The empty
  // test is needed because all_of is true for an empty word, as in ":FFFFFFFF".
  for (const std::string* word : {&first, &second}) {
    bool hex = std::all_of(word->begin(), word->end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (word->empty() || word->size() > 8 || !hex) {
      throw UsageFailure(what + ": each word is 1 to 8 hex digits, like FFFFFFFF:FFFFFFFF");
    }
  }
  return {first, second};
}

constexpr char kPasswordHelp[] =
    "two words of hex digits, like FFFFFFFF:FFFFFFFF (or -, env:NAME, @FILE; asked for when "
    "omitted)";

// The memory commands size their blocks from the HID report, which a key disk does not have:
// the library refuses them over the disk route, so the tool says so before asking for anything.
void NeedHidFace(const Session& s, const std::string& command) {
  if (s.keyPath.size() >= 6 && s.keyPath[5] == ':') {
    throw UsageFailure(command + ": the key's memory is reached over its HID face, not its disk " +
                       s.keyPath + ": give --key the key's number or HID device (see `list`)");
  }
}

// An address and a length within the user memory, 0 to 2031, checked before any password is
// asked for.
void CheckRange(const std::string& command, int address, long long length) {
  if (address < 0 || address >= kUserMemory) {
    throw UsageFailure(command + ": address " + std::to_string(address) +
                       " is outside the user memory (0 to " + std::to_string(kUserMemory - 1) +
                       ")");
  }
  if (length < 1 || address + length > kUserMemory) {
    throw UsageFailure(command + ": " + std::to_string(length) + " bytes at " +
                       std::to_string(address) + " do not fit in the user memory (0 to " +
                       std::to_string(kUserMemory - 1) + "): at most " +
                       std::to_string(kUserMemory - address) + " bytes there");
  }
}

struct ReadOptions {
  int address = 0;
  int length = 0;
  std::string password;
  // Empty means that no file was asked for.
  std::string out;
  bool text = false;
};

void Read(Session& s, const ReadOptions& o) {
  NeedHidFace(s, "read");
  CheckRange("read", o.address, o.length);
  Password pw = ParsePassword(o.password, {"read password", "--password"});
  Bytes data(static_cast<std::size_t>(o.length));
  Check(YRead(data.data(), static_cast<short>(o.address), static_cast<short>(o.length),
              pw.first.c_str(), pw.second.c_str(), s.key()),
        "reading the key's memory");
  s.out.Set("address", o.address);
  s.out.Set("length", o.length);
  if (!o.out.empty()) {
    WriteFileBytes(o.out, data);
    s.out.Set("file", o.out);
    s.out.Line(std::to_string(data.size()) + " bytes written to " + o.out);
    return;
  }
  s.out.Set("hex", ToHex(data));
  if (o.text) {
    s.out.Text("text", "text", Bytes(data.begin(), std::find(data.begin(), data.end(), 0)),
               "text_hex");
  } else if (!s.out.json()) {
    std::string dump = HexDump(data, static_cast<unsigned>(o.address));
    dump.pop_back();
    s.out.Line(dump);
  }
}

struct WriteOptions {
  // The option group lets exactly one of text, hex and file through, and Write tells which by the
  // one that is not empty.
  int address = 0;
  std::string text;
  std::string hex;
  std::string file;
  std::string password;
};

void Write(Session& s, const WriteOptions& o) {
  NeedHidFace(s, "write");
  // The text form stores the characters alone, no NUL and no length.
  const Bytes data = !o.text.empty()  ? Bytes(o.text.begin(), o.text.end())
                     : o.file.empty() ? ParseHex(o.hex, "--hex")
                                      : ReadInputFile(o.file, kUserMemory, "--file");
  if (data.empty()) throw UsageFailure("write: nothing to write");
  CheckRange("write", o.address, static_cast<long long>(data.size()));
  Password pw = ParsePassword(o.password, {"write password", "--password"});
  if (!o.text.empty()) {
    Check(YWriteString(o.text.c_str(), static_cast<short>(o.address), pw.first.c_str(),
                       pw.second.c_str(), s.key()),
          "writing the text to the key's memory");
  } else {
    Check(YWrite(data.data(), static_cast<short>(o.address), static_cast<short>(data.size()),
                 pw.first.c_str(), pw.second.c_str(), s.key()),
          "writing the key's memory");
  }
  const int written = static_cast<int>(data.size());
  s.out.Set("address", o.address);
  s.out.Value("written", "bytes written", written);
}

struct PasswdOptions {
  std::string which;
  std::string password;
  std::string next;
};

// Changing either password takes the current write password, so even a new read password cannot be
// set with the old read password.
void Passwd(Session& s, const PasswdOptions& o) {
  Password current = ParsePassword(o.password, {"current write password", "--password"});
  Password next = ParsePassword(o.next, {"new " + o.which + " password", "--new", true});
  // These names refer to pointers in the bound library's table, so the choice has to be made when
  // the command runs, after BindLibrary has filled them. The parser admits only "read" and
  // "write", so the second case is exactly "write".
  auto set = o.which == "read" ? SetReadPassword : SetWritePassword;
  Check(set(current.first.c_str(), current.second.c_str(), next.first.c_str(), next.second.c_str(),
            s.key()),
        "setting the " + o.which + " password");
  s.out.Value("changed", o.which + " password changed", true);
}

void AddMemoryCommands(CLI::App& app, Session& s) {
  // The parser fills this struct, and the action reads it after this function has returned. The
  // lambda's shared copy keeps it alive until then; a local struct would leave both with dangling
  // references. The other two commands do the same.
  auto r = std::make_shared<ReadOptions>();
  CLI::App* read = AddCommand(app, s, "read",
                              "Read the key's memory: a hex dump, the text, or raw bytes to a file",
                              [&s, r] { Read(s, *r); });
  read->add_option("--address,-a", r->address, "the first address (0 to 2031)")->required();
  read->add_option("--length,-n", r->length,
                   "how many bytes (1 to 2032, all within addresses 0 to 2031)")
      ->required();
  read->add_option("--password,-p", r->password,
                   std::string("the read password: ") + kPasswordHelp);
  read->add_option("--out,-o", r->out, "write the raw bytes to this file");
  read->add_flag("--text", r->text, "show the bytes as text (up to the first zero byte)");

  auto w = std::make_shared<WriteOptions>();
  CLI::App* write =
      AddCommand(app, s, "write", "Write text, hex bytes or a file into the key's memory",
                 [&s, w] { Write(s, *w); });
  write->add_option("--address,-a", w->address, "the first address (0 to 2031)")->required();
  auto* in = write->add_option_group("data", "what to write");
  in->add_option("--text", w->text, "the characters of this text (no terminator is stored)");
  in->add_option("--hex", w->hex, "these bytes, as hex digits");
  in->add_option("--file", w->file, "the bytes of this file");
  // Exactly one of the three must be given; none or two is a parse error.
  in->require_option(1);
  write->add_option("--password,-p", w->password,
                    std::string("the write password: ") + kPasswordHelp);

  auto p = std::make_shared<PasswdOptions>();
  CLI::App* passwd = AddCommand(app, s, "passwd", "Replace the key's read or write password",
                                [&s, p] { Passwd(s, *p); });
  passwd->add_option("which", p->which, "read or write")
      ->required()
      ->check(CLI::IsMember({"read", "write"}));
  passwd->add_option(
      "--password,-p", p->password,
      std::string("the current write password, which authorises the change: ") + kPasswordHelp);
  passwd->add_option("--new", p->next, std::string("the new password: ") + kPasswordHelp);
}

// The constant exists for its initialiser, which registers the family during static initialisation
// so that main finds it in Families().
const bool kFamily = RegisterFamily(30, AddMemoryCommands);

// Needs demo.keyPath to be set by an earlier step. The calls build on each other: what is written
// is read back, then the read password is changed, tried and restored.
void MemoryStep(Demo& demo) {
  const Password read = {demo.factory.readPassword1, demo.factory.readPassword2};
  const Password write = {demo.factory.writePassword1, demo.factory.writePassword2};
  const std::string text = "Hello from the key's memory";
  demo.Say("the demo's key left its factory with read and write passwords the demo chose for it");
  demo.Call("YWriteString at 100 with the write password",
            YWriteString(text.c_str(), 100, write.first.c_str(), write.second.c_str(), demo.key()));
  // No terminator is stored, so the buffer is exactly as long as the text: 27 bytes, addresses 100
  // to 126.
  Bytes back(text.size());
  if (demo.Call("YRead of " + std::to_string(text.size()) + " bytes at 100 with the read password",
                YRead(back.data(), 100, static_cast<short>(back.size()), read.first.c_str(),
                      read.second.c_str(), demo.key()))) {
    demo.Show("read back", std::string(back.begin(), back.end()));
    demo.Expect(std::string(back.begin(), back.end()) == text,
                "the key gave back what was written");
  }
  Bytes block(300);
  // The cast keeps the low byte, so index 37 gives 259 - 256 = 3. As 7 is odd, the values repeat
  // only after 256 bytes, which makes a shifted or swapped block show up in the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  demo.Say("300 bytes at 1500 travel in several blocks, split by the report size:");
  demo.Call("YWrite of 300 bytes at 1500",
            YWrite(block.data(), 1500, 300, write.first.c_str(), write.second.c_str(), demo.key()));
  Bytes blockBack(300);
  if (demo.Call("YRead of 300 bytes at 1500", YRead(blockBack.data(), 1500, 300, read.first.c_str(),
                                                    read.second.c_str(), demo.key()))) {
    demo.Expect(blockBack == block, "all 300 bytes came back");
  }

  demo.Say("a new read password, authorised by the write password:");
  demo.Call("SetReadPassword to 12345678:9ABCDEF0",
            SetReadPassword(write.first.c_str(), write.second.c_str(), "12345678", "9ABCDEF0",
                            demo.key()));
  // Goes through Expect and not Call, because Call would count the wanted refusal as a failure.
  demo.Expect(YRead(back.data(), 100, 4, read.first.c_str(), read.second.c_str(), demo.key()) ==
                  RC_READ_REFUSED,
              "reading with the old password is refused (RC_READ_REFUSED)");
  demo.Call("YRead with the new read password",
            YRead(back.data(), 100, 4, "12345678", "9ABCDEF0", demo.key()));
  // Puts back the password in demo.factory, which other steps would use to read this key.
  demo.Call("SetReadPassword back to the factory password",
            SetReadPassword(write.first.c_str(), write.second.c_str(), read.first.c_str(),
                            read.second.c_str(), demo.key()));
  // Addresses 2038 to 2041 lie wholly beyond 2031, the last user address.
  demo.Expect(YRead(back.data(), 2038, 4, read.first.c_str(), read.second.c_str(), demo.key()) ==
                  RC_ADDRESS_RANGE,
              "a read past the user memory is refused before the key is asked (RC_ADDRESS_RANGE)");
}

const bool kStep = RegisterDemoStep(30, "Memory and passwords", MemoryStep);

}  // namespace
}  // namespace quorbel::cli
