// `flare check`: turns what the interpreter reports about each line into
// compiler-style warnings.
#pragma once

#include <string>
#include <vector>

#include "flare/master_flare_list.h"
#include "script/script_observer.h"

namespace flaretool {

// The closest of candidates to word by edit distance, or "" when none is
// close enough to be a plausible typing mistake.
std::string suggest(const std::string& word, const std::vector<std::string>& candidates);

// Collects one "FILE:LINE: warning: MESSAGE" line per event worth a warning.
class WarningCollector final : public flare::ScriptObserver {
public:
    WarningCollector(std::string file, const flare::MasterFlareList& list)
        : file(std::move(file)), list(list) {}
    void onEvent(const flare::ScriptEvent& event) override;
    const std::vector<std::string>& lines() const { return warnings; }

private:
    void warn(int line, const std::string& message);

    std::string file;
    const flare::MasterFlareList& list;
    std::vector<std::string> warnings;
};

}  // namespace flaretool
