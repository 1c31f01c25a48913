// quorbel: the command-line tool over the library's public API.
#include <cstring>
#include <iostream>
#include <sstream>

#include "tools/quorbel/cli.h"
#include "tools/quorbel/library.h"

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

// A command line CLI11 refused, or its help and version.
int ParseOutcome(const CLI::App& app, const CLI::ParseError& e, Output& out) {
  if (!out.json()) return app.exit(e) == 0 ? kExitOk : kExitUsage;
  std::ostringstream text;
  std::ostringstream errors;
  if (app.exit(e, text, errors) == 0) {
    std::string said = text.str();
    if (!said.empty() && said.back() == '\n') said.pop_back();
    out.Set(e.get_name() == "CallForVersion" ? "version" : "help", said);
    return out.Succeed();
  }
  return out.Fail(UsageFailure(e.what()));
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
  app.set_version_flag("--version", "quorbel 6.0.0.1");
  app.add_option("--key", session.keyPath,
                 "the key to use: a path written by `list` (a HID path, or \\\\.\\E: for a key "
                 "disk); default: the first HID key found");
  app.add_flag("--json", json,
               "print the outcome, failures included, as one JSON object on standard output");
  LibraryChoice library;
  library.AddOptions(app);
  for (const CommandFamily& family : Families()) family.add(app, session);
  app.footer(
      "Secrets (passwords, PINs, cipher and private keys) are given as the value itself, as -\n"
      "for a line of standard input (not echoed on a terminal), or as @FILE for a file's first\n"
      "line. Exit status: 0 done, 1 a key or crypto call failed or a verdict was negative, 2 the\n"
      "command line or an input is wrong.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseOutcome(app, e, session.out);
  }

  try {
    if (!session.bindsItsOwnLibrary) library.Bind();
    if (session.action) session.action();
  } catch (const Failure& f) {
    return session.out.Fail(f);
  } catch (const std::bad_alloc&) {
    return session.out.Fail(Failure(kExitFailed, "internal", "out of memory"));
  } catch (const std::exception& e) {
    return session.out.Fail(Failure(kExitFailed, "internal", e.what()));
  }
  return session.out.Succeed();
}
