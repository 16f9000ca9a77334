// Saves the caller's floating-point environment, runs with the defaults, and
// restores the caller's on destruction: a host's rounding mode, flush-to-zero
// or lowered x87 precision must change neither our results nor be changed by
// us.
#pragma once

#include <cfenv>
#include <cstdint>

namespace flare {

class FloatEnvironmentGuard {
  public:
    FloatEnvironmentGuard();
    ~FloatEnvironmentGuard();
    FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
    FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

  private:
    std::fenv_t saved;
#if defined(__i386__) || defined(__x86_64__)
    uint32_t savedMxcsr;
    uint16_t savedX87Control;
#endif
};

}  // namespace flare
