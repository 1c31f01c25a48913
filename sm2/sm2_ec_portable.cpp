// The curve arithmetic on plain 64-bit multiplications (unsigned __int128).
#define QUORBEL_SM2_EC_NAME "portable"
#include "sm2/sm2_ec_ops.h"

namespace quorbel {
const Sm2EcImplementation& Sm2EcPortable() {
  return kThisImplementation;
}
}  // namespace quorbel
