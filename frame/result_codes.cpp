// SPDX-License-Identifier: BSD-2-Clause
#include "frame/result_codes.h"

namespace quorbel {

const char* ResultCodeName(int code) {
  switch (code) {
#define QUORBEL_RC_NAME_(name, value, hint) \
  case value:                               \
    return #name;
    QUORBEL_RESULT_CODES(QUORBEL_RC_NAME_)
#undef QUORBEL_RC_NAME_
  }
  return nullptr;
}

const char* ResultCodeHint(int code) {
  switch (code) {
#define QUORBEL_RC_HINT_(name, value, hint) \
  case value:                               \
    return hint;
    QUORBEL_RESULT_CODES(QUORBEL_RC_HINT_)
#undef QUORBEL_RC_HINT_
  }
  return nullptr;
}

}  // namespace quorbel
