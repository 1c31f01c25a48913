// SPDX-License-Identifier: BSD-2-Clause
#include "demo_lessons.h"

#include <map>

namespace quorbel::cli {
namespace {

// Commands that need no key begin with "host ": they run without --emulator.
constexpr char kHost[] = "host ";

const std::map<std::string, Lesson>& Lessons() {
  static const std::map<std::string, Lesson> lessons = {
      {"Find the key",
       {{"the two faces of a key: a HID device (FindPort) and a small disk (FindU), two routes "
         "to one key"},
        {"list", "--key 0 info"}}},
      {"The key's identity", {{}, {"info", "reset"}}},
      {"Memory and passwords",
       {{"the key's memory: 2032 bytes for applications, read and written under a read and a "
         "write password that the key checks"},
        {"write -a 100 --text \"Hello\" -p FFFFFFFF:FFFFFFFF",
         "read -a 100 -n 5 --text -p FFFFFFFF:FFFFFFFF"}}},
      {"The transform register",
       {{"the transform register: a 32-bit value written to the key, which answers with its "
         "transform of it",
         "its forms: four transforms, 1 to 4, each its own command; the answer stays until the "
         "next write"},
        {"register write 0x12345678 --form 1", "register read"}}},
      {"Block ciphers",
       {{"the block ciphers: 8-byte blocks under a 16-byte key loaded into the key; the first "
         "has a twin on the host (TEA)"},
        {"cipher load -k 00112233445566778899AABBCCDDEEFF",
         "cipher encrypt --text \"secret words\"",
         "host cipher encrypt --host --block 0123456789ABCDEF -k "
         "00112233445566778899AABBCCDDEEFF"}}},
      {"SM2 and SM3 on the host",
       {{}, {"host sm3 hash --text abc", "host sm2 keygen --private-out me.key --force"}}},
      {"SM2 on the key, checked by the host",
       {{"the user block: 80 bytes of the application's own, kept beside the key pair and read "
         "back with the public key"},
        {"key-sm2 keygen --force",
         "key-sm2 sign -m \"signed by the key\" --pin 0000000000000000"}}},
      {"Disk modes",
       {{"the disk modes: HID-only hides the disk face from the next plug-in on; read-only makes "
         "the disk refuse writes, and the library cannot undo it"},
        {"mode is-read-only E:", "mode hid-only off"}}},
  };
  return lessons;
}

}  // namespace

Lesson LessonFor(const std::string& title) {
  auto found = Lessons().find(title);
  return found == Lessons().end() ? Lesson{} : found->second;
}

std::string LessonCommand(const std::string& command) {
  if (command.rfind(kHost, 0) == 0) return "quorbel " + command.substr(sizeof kHost - 1);
  return std::string("quorbel --emulator ") + kLessonSocket + " " + command;
}

void Teach(Demo& demo, const std::string& title) {
  Lesson lesson = LessonFor(title);
  for (const std::string& term : lesson.terms) demo.Say("* " + term);
  for (const std::string& command : lesson.commands) demo.Say("$ " + LessonCommand(command));
}

}  // namespace quorbel::cli
