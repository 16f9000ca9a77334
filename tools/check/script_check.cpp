#include "script_check.h"

#include <flare/flare.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/commands.h"
#include "script/script_observer.h"

namespace flarecheck {
namespace {


std::vector<std::string> keywords() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < flare::kScriptCommandCount; ++i)
        names.emplace_back(flare::kScriptCommands[i].name);
    return names;
}

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string best = suggest(word, candidates);
    return best.empty() ? "" : " (did you mean " + quoted(best) + "?)";
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Turns what the interpreter reports about each line into diagnostics.
class Collector final : public flare::ScriptObserver {
public:
    Collector(const flare::MasterFlareList& list, const char* baseFolder)
        : list(list), base(baseFolder != nullptr && baseFolder[0] != '\0'
                               ? std::string(baseFolder) + "/"
                               : std::string()) {}
    void onEvent(const flare::ScriptEvent& event) override;
    CheckReport report;

private:
    void warn(int line, const std::string& message) {
        report.diagnostics.push_back({line, message});
    }
    // The path as the script wrote it, from the one the library opened.
    void noteBitmap(const std::string& opened) {
        report.bitmaps.push_back(!base.empty() && opened.rfind(base, 0) == 0
                                     ? opened.substr(base.size())
                                     : opened);
    }

    const flare::MasterFlareList& list;
    const std::string base;
};

void Collector::onEvent(const flare::ScriptEvent& e) {
    const std::string command = e.command ? e.command : "";
    const std::string text = e.text ? e.text : "";
    switch (e.kind) {
        case flare::ScriptEventKind::CommandDone:
            break;
        case flare::ScriptEventKind::UnknownCommand: {
            std::string message = "unknown command " + quoted(text);
            const size_t tab = text.find('\t');
            if (tab != std::string::npos) {
                message += " (a TAB does not end a command word; use one space)";
            } else {
                message += didYouMean(text, keywords());
            }
            warn(e.line, message + "; line ignored");
            break;
        }
        case flare::ScriptEventKind::NameNotFound: {
            std::vector<std::string> names;
            for (int32_t i = 0; i < list.getCount(); ++i) names.emplace_back(list.nameAt(i));
            std::string message = "drawflare: no element named " + quoted(text);
            if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
                message += " (the name starts with white space: put exactly one space after "
                           "the command)";
            } else {
                message += didYouMean(text, names);
            }
            warn(e.line, message + "; nothing drawn");
            break;
        }
        case flare::ScriptEventKind::NumberNotRead: {
            // A number written where the mode word belongs is the usual cause.
            std::string hint;
            if (command == "setrotation")
                hint = " (the first word is the mode word: write 'setrotation fixed 90', not "
                       "'setrotation 90')";
            else if (command == "location" && e.fieldsWanted == 2)
                hint = " (the first word is the mode word: write 'location absolute 0.5 0.5', not "
                       "'location 0.5 0.5')";
            if (e.fieldsRead == 0) {
                warn(e.line, command + ": no number read (expected " +
                                 plural(e.fieldsWanted, "number", "numbers") +
                                 "); the values stay unchanged" + hint);
            } else {
                warn(e.line, command + ": read " + std::to_string(e.fieldsRead) + " of " +
                                 plural(e.fieldsWanted, "number", "numbers") +
                                 "; the remaining values stay unchanged" + hint);
            }
            break;
        }
        case flare::ScriptEventKind::DrawSkipped:
            warn(e.line, "drawflare " + quoted(text) +
                             ": position or size out of range; nothing drawn");
            break;
        case flare::ScriptEventKind::BitmapRefused:
            noteBitmap(text);
            warn(e.line, "registerflare: bitmap " + quoted(text) + " refused: " +
                             flare::describeBMPError(e.bitmapError) + "; nothing registered");
            break;
        case flare::ScriptEventKind::BitmapNotSquare:
            noteBitmap(text);
            warn(e.line, "registerflare: bitmap " + quoted(text) + " is " +
                             std::to_string(e.width) + "x" + std::to_string(e.height) +
                             ", not square; nothing registered");
            break;
        case flare::ScriptEventKind::ElementTooLarge:
            noteBitmap(text);
            warn(e.line, "registerflare: bitmap " + quoted(text) + " (" + std::to_string(e.width) +
                             "x" + std::to_string(e.height) +
                             ") is too large for an element; nothing registered");
            break;
        case flare::ScriptEventKind::ListFull:
            noteBitmap(text);
            warn(e.line, "registerflare: the element list is full (" +
                             std::to_string(list.getCapacity()) + " elements in all); " +
                             quoted(text) + " not registered");
            break;
        case flare::ScriptEventKind::BudgetExceeded:
            warn(e.line, "registerflare: bitmap " + quoted(text) + " (" + std::to_string(e.width) +
                             "x" + std::to_string(e.height) +
                             ") would take the element list past its budget of " +
                             std::to_string(flare::kMapBudgetBytes / (1024 * 1024)) +
                             " MiB of stored maps; nothing registered");
            break;
        case flare::ScriptEventKind::NumberCutShort:
            warn(e.line, command + ": the number in " + quoted(text) + " ends after " +
                             plural(e.consumed, "byte", "bytes") + "; the rest is ignored");
            break;
        case flare::ScriptEventKind::DuplicateName:
            warn(e.line, "registerflare: an element named " + quoted(text) +
                             " is already in the list; drawflare always draws the first one");
            break;
        case flare::ScriptEventKind::CtrlZ:
            warn(e.line, "a Ctrl-Z byte ends the script here; the rest of the file is ignored");
            break;
        case flare::ScriptEventKind::MissingPath:
            warn(e.line, "registerflare on the last line: no bitmap path follows; nothing "
                         "registered");
            break;
        case flare::ScriptEventKind::BlockCommentOpen:
            warn(e.line, "block comment still open at the end of the file; everything after "
                         "its '{' is ignored");
            break;
        case flare::ScriptEventKind::LineSplit:
            warn(e.line, "line longer than 299 bytes: it is read in pieces of 299, each handled "
                         "as a line of its own");
            break;
    }
}

}  // namespace

std::string suggest(const std::string& word, const std::vector<std::string>& candidates) {
    // About one mistake in three letters, at least one, at most three.
    const size_t allowed = std::clamp<size_t>(word.size() / 3, 1, 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const size_t d = editDistance(word, candidate);
        if (d < bestDistance && candidate != word) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

std::string printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

CheckReport checkScript(const char* scriptPath, const flare::ScriptOptions& options) {
    try {
        // A picture of an ordinary size: what the interpreter reports does not
        // depend on it, and drawing on it costs little.
        const int32_t width = 640, height = 480;
        std::vector<unsigned char> image(static_cast<size_t>(width) * height * 3, 0);
        flare::MasterFlareList list(flare::kListCapacity);
        Collector collector(list, options.baseFolder);
        flare::ScriptOptions own = options;
        own.observer = &collector;
        FlareParams params{scriptPath, width, height, 0.3f, 0.3f};
        flare::flareCall(list, &params, image.data(), &own);
        return std::move(collector.report);
    } catch (const std::bad_alloc&) {
        CheckReport report;
        report.diagnostics.push_back({0, "out of memory while checking the script"});
        return report;
    } catch (...) {
        CheckReport report;
        report.diagnostics.push_back({0, "the check stopped early: internal error"});
        return report;
    }
}

}  // namespace flarecheck
