// The same arithmetic built for BMI2 and ADX (mulx, adcx, adox), run only where the CPU has
// them.
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("bmi2,adx")
#define QUORBEL_SM2_EC_NAME "mulx"
#include "sm2/sm2_ec_ops.h"

namespace quorbel {
const Sm2EcImplementation* Sm2EcMulx() {
  return &kThisImplementation;
}
}  // namespace quorbel
#else
#include "sm2/sm2_ec.h"
namespace quorbel {
const Sm2EcImplementation* Sm2EcMulx() {
  return nullptr;
}
}  // namespace quorbel
#endif
