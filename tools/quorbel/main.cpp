// quorbel: the command-line tool over the library's public API.
#include <iostream>

#include "frame/result_codes.h"
#include "tools/quorbel/cli.h"
#include "tools/quorbel/platform_choice.h"

namespace {

using namespace quorbel::cli;

void ReportFailure(Session& session, const nlohmann::json& error, const std::string& message) {
  std::cerr << "quorbel: " << message << "\n";
  if (session.out.json()) {
    session.out.object()["ok"] = false;
    session.out.object()["error"] = error;
    std::cout << session.out.object().dump() << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Session session;
  bool json = false;
  CLI::App app{"quorbel: find and use Quorbel USB security keys, and SM2/SM3 on the host.",
               "quorbel"};
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the command too
  app.set_version_flag("--version", "quorbel 6.0.0.1");
  app.add_option("--key", session.keyPath,
                 "the key to use: a path written by `list` (a HID path, or \\\\.\\E: for a key "
                 "disk); default: the first HID key found");
  app.add_flag("--json", json, "print the result as one JSON object on standard output");
  PlatformChoice platform;
  platform.AddOptions(app);
  for (const CommandFamily& family : Families()) family.add(app, session);
  app.footer(
      "Secrets (passwords, PINs, cipher and private keys) are given as the value itself, as -\n"
      "for a line of standard input (not echoed on a terminal), or as @FILE for a file's first\n"
      "line. Exit status: 0 done, 1 a key or crypto call failed, 2 the command line is wrong.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  session.out.SetJson(json);

  try {
    platform.Install();
    if (session.action) session.action();
  } catch (const CallFailure& f) {
    ReportFailure(
        session,
        {{"code", f.code()},
         {"name", quorbel::ResultCodeName(f.code()) ? quorbel::ResultCodeName(f.code()) : ""},
         {"hint", quorbel::ResultCodeHint(f.code()) ? quorbel::ResultCodeHint(f.code()) : ""},
         {"doing", f.doing()}},
        f.what());
    return kExitFailed;
  } catch (const UsageFailure& f) {
    ReportFailure(session, {{"message", f.what()}}, f.what());
    return kExitUsage;
  } catch (const DemoFailure& f) {
    ReportFailure(session, {{"message", f.what()}}, f.what());
    return kExitFailed;
  }
  if (json) {
    session.out.object()["ok"] = true;
    std::cout << session.out.object().dump() << "\n";
  }
  return kExitOk;
}
