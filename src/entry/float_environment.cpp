#include "entry/float_environment.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace flare {

#if defined(__i386__) || defined(__x86_64__)
namespace {
// Round to nearest, all exceptions masked, no flush-to-zero, no
// denormals-are-zero.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
// Round to nearest, all exceptions masked, 64-bit significand. The x87 unit
// only carries values here (they are computed in SSE2), but a lowered
// precision would round them.
constexpr uint16_t kDefaultX87Control = 0x037F;
}  // namespace
#endif

FloatEnvironmentGuard::FloatEnvironmentGuard() {
    std::fegetenv(&saved);
#if defined(__i386__) || defined(__x86_64__)
    savedMxcsr = _mm_getcsr();
    __asm__ __volatile__("fnstcw %0" : "=m"(savedX87Control));
    _mm_setcsr(kDefaultMxcsr);
    uint16_t control = kDefaultX87Control;
    __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
    std::fesetround(FE_TONEAREST);
}

FloatEnvironmentGuard::~FloatEnvironmentGuard() {
    std::fesetenv(&saved);
#if defined(__i386__) || defined(__x86_64__)
    _mm_setcsr(savedMxcsr);
    __asm__ __volatile__("fldcw %0" : : "m"(savedX87Control));
#endif
}

}  // namespace flare
