// SPDX-License-Identifier: BSD-2-Clause
// quorbel: the command-line tool over the library's public API.
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "key_names.h"
#include "library.h"
#include "quorbel_result_codes.h"

namespace {

using namespace quorbel::cli;

// --json decides how even a command line that does not parse is answered, so it is looked
// for before parsing.
bool AsksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// A key that cannot be reached is named by the path the user gave for it.
CallFailure NameTheKey(const CallFailure& f, const std::string& keyPath) {
  int code = f.code().value_or(0);
  bool unreachable = code == RC_NO_KEY || code == RC_SEND_FAILED || code == RC_RECEIVE_FAILED;
  if (!unreachable || keyPath.empty()) return f;
  return CallFailure(code, f.doing() + " at " + keyPath);
}

// The command that was being parsed when parsing stopped.
const CLI::App& Deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : at->get_subcommands()) {
      if (sub->parsed()) {
        at = sub;
        deeper = true;
        break;
      }
    }
  }
  return *at;
}

// What CLI11 says, or for a missing or mistyped command, which commands there are.
std::string Explain(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_name() != "RequiredError" || std::string(e.what()) != "A subcommand is required") {
    return e.what();
  }
  const CLI::App& at = Deepest(app);
  for (const std::string& word : app.remaining()) {
    if (!word.empty() && word[0] != '-') return NoSuchCommand(at, word);
  }
  // `--emulator lst`: the socket is optional, so a mistyped command became its value.
  if (&at == &app) {
    const CLI::Option* emulator = app.get_option_no_throw("--emulator");
    const std::string socket = emulator && emulator->count() > 0 && !emulator->results().empty()
                                   ? emulator->results()[0]
                                   : "";
    if (!socket.empty() && socket.find('/') == std::string::npos && socket[0] != '-') {
      return NoSuchCommand(at, socket) + " (--emulator took '" + socket +
             "' for its socket: put the command after it, or give the socket first)";
    }
  }
  std::string path = CommandPath(at);
  return (path.empty() ? "quorbel" : "quorbel " + path) + " needs a command: " + CommandNames(at);
}

// A command line CLI11 refused, or its help and version.
int ParseOutcome(const CLI::App& app, const CLI::ParseError& e, Output& out) {
  std::ostringstream text;
  std::ostringstream errors;
  if (app.exit(e, text, errors) == 0) {
    if (!out.json()) {
      std::cout << text.str();
      return kExitOk;
    }
    std::string said = text.str();
    if (!said.empty() && said.back() == '\n') said.pop_back();
    const bool version = e.get_name() == "CallForVersion";
    out.Set(version ? "version" : "help", said);
    if (version) out.Set("versions", VersionJson());
    return out.Succeed();
  }
  int status = out.Fail(UsageFailure(Explain(app, e)));
  if (!out.json()) std::cerr << "Run with --help for more information.\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Session session;
  session.out.SetJson(AsksForJson(argc, argv));
  bool json = false;
  CLI::App app{"quorbel: find and use Quorbel USB security keys, and SM2/SM3 on the host.",
               "quorbel"};
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the command too
  app.set_version_flag("--version", VersionText,
                       "print the tool's, the libraries' and OpenSSL's versions and exit");
  app.add_option("--key", session.keyPath,
                 "the key to use: its number or identity as `list` shows them, a path it "
                 "writes (a HID path, or \\\\.\\E: or E: for a key disk) or a device node "
                 "(/dev/hidraw0, /dev/sdc); default: the first HID key found");
  app.add_flag("--json", json,
               "print the outcome, failures included, as one JSON object on standard output");
  app.add_flag("--quiet", session.quiet,
               "no progress lines on standard error for long key operations");
  LibraryChoice library;
  library.AddOptions(app);
  for (const CommandFamily& family : Families()) family.add(app, session);
  app.footer(
      "Secrets (passwords, PINs, cipher and private keys) are given as the value itself, as -\n"
      "for a line of standard input (not echoed on a terminal), as env:NAME for the environment\n"
      "variable NAME, or as @FILE for a file's first line; left out, they are asked for on a\n"
      "terminal. Exit status: 0 done, 1 a key or crypto call failed or a verdict was negative, 2\n"
      "the command line or an input is wrong. `quorbel doctor` says why no key is found.");

  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    HelpAsOption(app, args);
  } catch (const Failure& f) {
    return session.out.Fail(f);
  }
  try {
    // CLI11 takes a vector in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return ParseOutcome(app, e, session.out);
  }

  try {
    if (!session.bindsItsOwnLibrary) {
      library.Bind();
      session.keyPath = ResolveKey(session.keyPath);
    }
    if (session.action) session.action();
  } catch (const CallFailure& f) {
    return session.out.Fail(NameTheKey(f, session.keyPath));
  } catch (const Failure& f) {
    return session.out.Fail(f);
  } catch (const std::bad_alloc&) {
    return session.out.Fail(Failure(kExitFailed, "internal", "out of memory"));
  } catch (const std::exception& e) {
    return session.out.Fail(Failure(kExitFailed, "internal", e.what()));
  }
  return session.out.Succeed();
}
