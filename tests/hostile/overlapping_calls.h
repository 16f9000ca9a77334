// DoFlare called from two threads at once, as a host that breaks the
// one-call-at-a-time rule would, in a library loaded afresh for every run so
// that the calls race on the first call's built-ins too. Run natively against
// libflare.so and under Wine against flare.dll.
#pragma once

#include <string>

#include "support/shared_library.h"

namespace hostile {

struct OverlapOutcome {
    bool passed = true;
    std::string failures;  // one line per failed check
    int calls = 0;
    int refusals = 0;  // calls that returned 1 because the other was running
};

// Each call must either draw exactly what it draws alone or return 1 with
// its image untouched, and afterwards the list must have room for exactly
// the registrations that fit beside one set of built-ins. The scripts and
// the bitmap go into folder.
OverlapOutcome runOverlappingCalls(flare_test::SharedLibrary& library, const std::string& folder,
                                   int runs);

}  // namespace hostile
