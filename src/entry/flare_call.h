// The body of DoFlare against a given element list, so that tests and tools
// can run it with a list of their own.
#pragma once

#include <cstdint>

struct FlareParams;

namespace flare {

class MasterFlareList;
struct ScriptOptions;

// Refuses (returns 1) a null image, record or script path; otherwise creates
// the built-in elements if the list has no simplespot yet, runs the script
// with the caller's floating-point environment set aside, and returns 0.
int32_t flareCall(MasterFlareList& list, const FlareParams* params, unsigned char* image,
                  const ScriptOptions* options = nullptr);

}  // namespace flare
