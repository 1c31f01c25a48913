// SPDX-License-Identifier: BSD-2-Clause
// Result codes: the table itself is the public one (quorbel_result_codes.h); this adds the
// lookups the tool and the tests use.
#pragma once

#include "quorbel_result_codes.h"

namespace quorbel {

// "RC_NO_KEY" for -92; nullptr for a value that is not a result code.
const char* ResultCodeName(int code);
// One line a person can act on; nullptr for a value that is not a result code.
const char* ResultCodeHint(int code);

}  // namespace quorbel
