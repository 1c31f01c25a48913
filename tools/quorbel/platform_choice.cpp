#include "tools/quorbel/platform_choice.h"

namespace quorbel::cli {

void PlatformChoice::AddOptions(CLI::App&) {}

void PlatformChoice::Install() {}

}  // namespace quorbel::cli
