#include "script_check.h"

#include <flare/flare.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/commands.h"
#include "script/line_reader.h"
#include "script/script_observer.h"
#include "script/text.h"
#include "util/input_file.h"
#include "util/limits.h"

namespace flarecheck {
namespace {

// Copies the interpreter's own command table, so a command added there becomes a possible
// suggestion without a change here.
std::vector<std::string> keywords() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < flare::kScriptCommandCount; ++i)
        names.emplace_back(flare::kScriptCommands[i].name);
    return names;
}

// Levenshtein distance in bytes, keeping two rows of the table instead of all of it. Insertion,
// deletion and substitution cost 1 each, so two swapped letters cost 2: "siez" to "size" is 2,
// "sise" to "size" is 1.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    // Row 0: making the first j bytes of b out of nothing takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // previous[j - 1] is the cost without the last byte of both prefixes; equal bytes add
            // nothing to it.
            const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is read from there. With an
        // empty a the loop never runs and row 0 gives b.size().
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The one way script text gets into a message in quotes: printable escapes control bytes first.
std::string quoted(const std::string& text) {
    return "'" + printable(text) + "'";
}

// The result starts with a space, or is empty when nothing is close, so callers append it without
// a test.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string best = suggest(word, candidates);
    return best.empty() ? "" : " (did you mean " + quoted(best) + "?)";
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool looksLikeNumber(const std::string& word) {
    if (word.empty()) return false;
    const char c = word[0] == '-' || word[0] == '+' || word[0] == '.'
                       ? word.size() > 1 ? word[1] : 'x'
                       : word[0];
    return c >= '0' && c <= '9';
}

// The script's lines as the interpreter reads them (in pieces, with line
// numbers), so that a warning can quote the words an event does not carry.
class Source {
  public:
    explicit Source(const char* path) {
        flare::LineReader reader(path);
        if (!reader.isOpen()) return;
        char piece[flare::kLinePieceBytes + 1];
        while (reader.readPiece(piece)) pieces[reader.lineNumber()].emplace_back(piece);
        // The reader stops at a Ctrl-Z; a second look sees what it hides.
        if (reader.endedAtCtrlZ()) trailingAfterCtrlZ = textAfterCtrlZ(path);
    }

    // The argument of line's first piece, trimmed and case-folded as the
    // interpreter has it, when that piece is the given command; else "".
    std::string argumentOf(int line, const char* command) const {
        const auto found = pieces.find(line);
        if (found == pieces.end()) return "";
        std::string text = found->second.front();
        // The functions below edit the text in place through a char pointer. The pushed zero makes
        // the terminator one of the string's own bytes, which may be written to; the implicit one
        // past the end may not be changed.
        text.push_back('\0');
        flare::trimLine(text.data());
        flare::lowercaseLine(text.data());
        char* word;
        char* rest;
        flare::splitWord(text.data(), &word, &rest);
        // rest is copied into a new string here because the local buffer is gone after the return.
        return std::strcmp(word, command) == 0 ? std::string(rest) : std::string();
    }

    // The text of the line as the script wrote it (case kept) where the
    // interpreter saw `folded`: the first place in one of the line's pieces,
    // trimmed, whose case-folded form holds it as a whole word, or as the
    // rest of the piece. Case folding keeps every byte in its place, so the
    // same bytes of the piece are the words as written; `folded` itself when
    // no piece holds it.
    std::string asWritten(int line, const std::string& folded) const {
        const auto found = pieces.find(line);
        if (found == pieces.end() || folded.empty()) return folded;
        for (const std::string& piece : found->second) {
            std::string written = piece;
            written.push_back('\0');
            flare::trimLine(written.data());
            written.resize(std::strlen(written.c_str()));
            std::string lower = written;
            flare::lowercaseLine(lower.data());
            for (size_t at = lower.find(folded); at != std::string::npos;
                 at = lower.find(folded, at + 1)) {
                const size_t end = at + folded.size();
                const bool starts = at == 0 || flare::isScriptSpace(lower[at - 1]) ||
                                    flare::isScriptSpace(folded[0]);
                const bool ends = end == lower.size() || flare::isScriptSpace(lower[end]);
                if (starts && ends) return written.substr(at, folded.size());
            }
        }
        return folded;
    }

    // Whether the line is exactly one piece long and only its line feed
    // spilled into a second piece, which reads as an empty line.
    bool onlyLineFeedSpilled(int line) const {
        const auto found = pieces.find(line);
        if (found == pieces.end()) return false;
        const std::vector<std::string>& p = found->second;
        return p.size() == 2 && (p[1] == "\n" || p[1].empty());
    }

    // Set once by the constructor; decides whether a CtrlZ event deserves a warning.
    bool trailingAfterCtrlZ = false;

  private:
    // Whether anything but white space follows the first Ctrl-Z byte.
    static bool textAfterCtrlZ(const char* path) {
        std::FILE* file = flare::openInput(path, flare::InputKinds::RegularFiles);
        if (file == nullptr) return false;
        bool seen = false, text = false;
        for (int c; !text && (c = std::fgetc(file)) != EOF;) {
            if (!seen)
                seen = c == 26;
            else
                text = !flare::isScriptSpace(static_cast<char>(c)) && c != 26;
        }
        std::fclose(file);
        return text;
    }

    // Pieces by line number, in reading order. An entry is created together with its first piece,
    // so it is never empty; argumentOf relies on that when it calls front().
    std::map<int, std::vector<std::string>> pieces;
};

// The keyword of the command that draws a named element.
std::string drawingCommand() {
    for (int32_t i = 0; i < flare::kScriptCommandCount; ++i)
        if (flare::kScriptCommands[i].shape.text == flare::TextArgument::ElementName)
            return flare::kScriptCommands[i].name;
    return "drawing";
}

// The first word of an argument (the mode word of a command that has them).
std::string firstWord(const std::string& argument) {
    // Without a space find gives npos and the whole argument is returned; an empty argument gives
    // "".
    return argument.substr(0, argument.find(' '));
}

// Turns what the interpreter reports about each line into diagnostics.
class Collector final : public flare::ScriptObserver {
  public:
    // Both arguments are kept as references, so the list and the source must outlive the
    // collector.
    Collector(const flare::MasterFlareList& list, const Source& source)
        : list(list), source(source) {}
    // Nothing may be thrown through the library's frames: a failure to
    // note a warning is kept for after the run.
    void onEvent(const flare::ScriptEvent& event) override {
        try {
            handle(event);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    // Filled from two sides: diagnostics by the warn functions, bitmaps by noteAndLookUp through a
    // pointer into this member.
    CheckReport report;
    // Once set, checkScript discards the whole report, since a warning may be missing from it.
    bool outOfMemory = false;

  private:
    void handle(const flare::ScriptEvent& event);
    void warn(int line, const std::string& message) {
        report.diagnostics.push_back({line, message});
    }
    // Reported when the next piece is read, after the first piece's own
    // warnings: it goes before them.
    void warnFirst(int line, const std::string& message) {
        auto& d = report.diagnostics;
        auto at = d.end();
        while (at != d.begin() && (at - 1)->line == line) --at;
        d.insert(at, {line, message});
    }
    void numberNotRead(const flare::ScriptEvent& e, const flare::ScriptCommand& command);
    void numberCutShort(const flare::ScriptEvent& e, const flare::ScriptCommand& command);
    // The event's text quoted as the script wrote it.
    std::string quotedAsWritten(const flare::ScriptEvent& e, const std::string& text) const {
        return quoted(source.asWritten(e.line, text));
    }
    // The name a registering command stands for, from the line before its path.
    std::string registeredName(const flare::ScriptEvent& e) const {
        return source.asWritten(e.line - 1, source.argumentOf(e.line - 1, e.command));
    }

    const flare::MasterFlareList& list;
    const Source& source;
};

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// The numbers the handler reads on the line: those of the mode its first
// word selects, or the command's own.
const flare::NumberField* numbersOnLine(const flare::ScriptCommand& command,
                                        const std::string& modeWord, int32_t* count) {
    return flare::numbersOf(command, flare::selectedMode(command, modeWord.c_str()), count);
}

void Collector::numberNotRead(const flare::ScriptEvent& e, const flare::ScriptCommand& command) {
    const std::string name = command.name;
    const std::string counted = plural(e.fieldsWanted, "number", "numbers");
    const std::string got = e.fieldsRead == 0
                                ? "no number read (expected " + counted + ")"
                                : "read " + std::to_string(e.fieldsRead) + " of " + counted;
    const std::string argument = source.argumentOf(e.line, command.name);
    const std::string modeWord = firstWord(argument);
    const flare::ModeWord* mode = flare::selectedMode(command, modeWord.c_str());
    if (mode == nullptr) {
        warn(e.line, name + ": " + got +
                         (e.fieldsRead == 0 ? "; the values stay unchanged"
                                            : "; the remaining values stay unchanged"));
        return;
    }
    // The mode word took effect whatever followed it.
    std::string message = name + ": " + got + "; the mode is now " + mode->word;
    if (!modeWord.empty() && modeWord != mode->word)
        message += " (from the mode word " + quotedAsWritten(e, modeWord) + ")";
    std::vector<std::string> set, kept;
    for (int32_t i = 0; i < mode->numberCount; ++i)
        (i < e.fieldsRead ? set : kept).emplace_back(mode->numbers[i].name);
    if (!set.empty()) message += ", " + listed(set) + (set.size() == 1 ? " is set" : " are set");
    message += " and " + listed(kept) +
               (kept.size() == 1 ? " keeps its earlier value" : " keep their earlier values");
    if (looksLikeNumber(modeWord)) {
        // The line as it should read: the default mode's word in front.
        const std::string written = printable(source.asWritten(e.line, argument));
        message += " (the first word is the mode word: write '" + name + " " + mode->word + " " +
                   written + "', not '" + name + " " + written + "')";
    }
    warn(e.line, message);
}

void Collector::numberCutShort(const flare::ScriptEvent& e, const flare::ScriptCommand& command) {
    const std::string name = command.name;
    const std::string word = source.asWritten(e.line, e.text ? e.text : "");
    const size_t used = std::min(word.size(), static_cast<size_t>(std::max(0, e.consumed)));
    const std::string read = word.substr(0, used);
    const char next = used < word.size() ? word[used] : '\0';
    std::string message = name + ": the number " + quoted(word) + " ends after " + quoted(read) +
                          ", which is what is read; the rest of the word is ignored";
    int32_t count = 0;
    const flare::NumberField* fields =
        numbersOnLine(command, firstWord(source.argumentOf(e.line, command.name)), &count);
    const bool whole = e.fieldIndex >= 0 && e.fieldIndex < count &&
                       fields[e.fieldIndex].kind == flare::NumberKind::Whole;
    if (next == ',' && used + 1 < word.size() && word[used + 1] >= '0' && word[used + 1] <= '9') {
        message += " (a decimal comma: numbers take a point, as in '" + printable(read) + "." +
                   printable(word.substr(used + 1)) + "')";
    } else if ((next == 'x' || next == 'X') && read == "0") {
        message += " (hexadecimal numbers are not read)";
    } else if (next == '/') {
        message += " (fractions are not read: write the decimal)";
    } else if (next == '.' && whole) {
        message += " (" + name + " takes whole numbers)";
    }
    warn(e.line, message);
}

void Collector::handle(const flare::ScriptEvent& e) {
    const std::string command = e.command ? e.command : "";
    const std::string text = e.text ? e.text : "";
    const flare::ScriptCommand* row = flare::findScriptCommand(command.c_str());
    switch (e.kind) {
        case flare::ScriptEventKind::CommandDone:
            break;
        case flare::ScriptEventKind::UnknownCommand: {
            std::string message = "unknown command " + quotedAsWritten(e, text);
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
            std::string message = command + ": no element named " + quotedAsWritten(e, text);
            if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
                message +=
                    " (the name starts with white space: put exactly one space after "
                    "the command)";
            } else {
                message += didYouMean(text, names);
            }
            warn(e.line, message + "; nothing drawn");
            break;
        }
        case flare::ScriptEventKind::NumberNotRead:
            if (row != nullptr) numberNotRead(e, *row);
            break;
        case flare::ScriptEventKind::NumberCutShort:
            if (row != nullptr) numberCutShort(e, *row);
            break;
        case flare::ScriptEventKind::DrawSkipped:
            warn(e.line, command + " " + quotedAsWritten(e, text) +
                             ": position or size out of range; nothing drawn");
            break;
        case flare::ScriptEventKind::BitmapRefused:
            warn(e.line, command + ": bitmap " + quoted(text) + " refused: " +
                             flare::describeBMPError(e.bitmapError) + "; nothing registered");
            break;
        case flare::ScriptEventKind::BitmapNotSquare:
            warn(e.line, command + ": bitmap " + quoted(text) + " is " + std::to_string(e.width) +
                             "x" + std::to_string(e.height) + ", not square; nothing registered");
            break;
        case flare::ScriptEventKind::ElementTooLarge:
            warn(e.line, command + ": bitmap " + quoted(text) + " (" + std::to_string(e.width) +
                             "x" + std::to_string(e.height) +
                             ") is too large for an element; nothing registered");
            break;
        case flare::ScriptEventKind::BudgetExceeded:
            warn(e.line, command + ": bitmap " + quoted(text) + " (" + std::to_string(e.width) +
                             "x" + std::to_string(e.height) +
                             ") would take the element list past its " +
                             std::to_string(flare::kMapBudgetBytes >> 20) +
                             " MiB for stored maps; nothing registered");
            break;
        case flare::ScriptEventKind::ListFull: {
            const std::string name = registeredName(e);
            warn(e.line, command + ": the element list is full (" +
                             std::to_string(list.getCapacity()) + " elements in all); " +
                             (name.empty() ? "the element of bitmap " + quoted(text)
                                           : "element " + quoted(name)) +
                             " not registered");
            break;
        }
        case flare::ScriptEventKind::DuplicateName:
            warn(e.line, command + ": the list already holds an element named " +
                             quotedAsWritten(e, text) +
                             "; this one takes a place in the list, but " + drawingCommand() +
                             " always finds the earlier one");
            break;
        case flare::ScriptEventKind::MissingPath:
            warn(e.line, command +
                             " on the last line: no bitmap path follows; nothing "
                             "registered");
            break;
        case flare::ScriptEventKind::BlockCommentOpen:
            warn(e.line,
                 "block comment still open at the end of the file; everything after "
                 "its '{' is ignored");
            break;
        case flare::ScriptEventKind::LineSplit:
            // A line of exactly the piece size spills only its line feed,
            // which reads as an empty line: nothing to say.
            if (source.onlyLineFeedSpilled(e.line)) break;
            warnFirst(e.line, "line longer than " + std::to_string(flare::kLinePieceBytes) +
                                  " bytes: it is read in pieces of " +
                                  std::to_string(flare::kLinePieceBytes) +
                                  ", each handled as a line of its own");
            break;
        case flare::ScriptEventKind::CtrlZ:
            if (source.trailingAfterCtrlZ)
                warn(e.line, "a Ctrl-Z byte ends the script here; the rest of the file is ignored");
            break;
    }
}

// Serves bitmaps as the caller's lookup does, noting every path on the way.
struct Lookup {
    // Must point to the caller's options, not to the modified copy: that copy's lookup is
    // noteAndLookUp, which would then call itself without end.
    const flare::ScriptOptions* caller;
    std::vector<std::string>* paths;
};

// Notes the path before looking it up, so bitmaps that are not found are listed as well, and a
// path asked for twice appears twice. Without a caller's lookup it returns false and leaves bytes
// and length untouched.
bool noteAndLookUp(void* context, const char* path, const unsigned char** bytes,
                   std::size_t* length) {
    auto* lookup = static_cast<Lookup*>(context);
    try {
        // When memory runs out the path is left off the list, but the lookup still goes ahead; no
        // exception may pass through the library's frames.
        lookup->paths->emplace_back(path);
    } catch (const std::bad_alloc&) {
    }
    const flare::ScriptOptions& caller = *lookup->caller;
    return caller.bitmapLookup != nullptr &&
           caller.bitmapLookup(caller.bitmapContext, path, bytes, length);
}

}  // namespace

// Returns the candidate with the smallest distance within the allowance; on a tie the earlier one
// wins. A candidate equal to word is skipped, since repeating the same word helps nobody.
std::string suggest(const std::string& word, const std::vector<std::string>& candidates) {
    // About one mistake in three letters, at least one, at most three.
    const size_t allowed = std::clamp<size_t>(word.size() / 3, 1, 3);
    std::string best;
    // One above the allowance, so the strict comparison below enforces the limit and the search
    // for the minimum at once.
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

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one (a lone continuation byte, a cut or overlong
// sequence, a surrogate, a code point beyond U+10FFFF).
size_t utf8Length(const std::string& text, size_t i, uint32_t& codePoint) {
    // codePoint is meaningful to the caller only when the returned length is not 0; a refused
    // sequence may leave a partial value in it.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // The smallest code point that needs this many bytes; a lower result means an overlong form.
    // E0 80 80 decodes to 0, below 0x800, and is refused.
    uint32_t lowest = 0;
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3, and (3 << 6) | 0x29 gives 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The upper bound still matters after lead F4: F4 90 80 80 decodes to 0x110000.
    return codePoint < lowest || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

// Control characters, C1 ones included (as single bytes and as UTF-8), and
// bytes that are not UTF-8 are shown escaped: a script must not be able to
// send a terminal an escape sequence.
std::string printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Writes one byte as two hex digits, high half first: 0x1B becomes \x1b.
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    // The header has no increment because the step varies: a whole valid sequence, or one byte
    // otherwise. After a bad byte, decoding thus starts afresh at the very next one.
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            // Doubled so that a backslash typed in the script cannot be mistaken for an escape
            // made here.
            out += "\\\\";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte >= 0x80) {
            uint32_t codePoint = 0;
            const size_t length = utf8Length(text, i, codePoint);
            if (length == 0) {
                escape(byte);
            } else {
                for (size_t k = 0; k < length; ++k) {
                    // Sequences start at C2, so the smallest code point here is 0x80 and this test
                    // picks exactly the C1 controls. C2 9B comes out as \xc2\x9b, while C3 A9 is
                    // copied unchanged.
                    if (codePoint <= 0x9F)
                        escape(static_cast<unsigned char>(text[i + k]));
                    else
                        out += text[i + k];
                }
                i += length;
                continue;
            }
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return out;
}

CheckReport checkScript(const char* scriptPath, const flare::ScriptOptions& options) {
    try {
        // A picture of an ordinary size: what the interpreter reports does not
        // depend on it, and drawing on it costs little.
        const int32_t width = 640, height = 480;
        // The cast comes first so that the product is computed in size_t; three bytes per pixel
        // make 921600 zero bytes, a black picture.
        std::vector<unsigned char> image(static_cast<size_t>(width) * height * 3, 0);
        flare::MasterFlareList list(flare::kListCapacity);
        // Read in full before the run, because events ask for earlier lines and for later pieces
        // of a line.
        const Source source(scriptPath);
        Collector collector(list, source);
        // Points into the collector's report, so that report must stay in place until flareCall
        // has returned.
        Lookup lookup{&options, &collector.report.bitmaps};
        // A copy, so the caller's options stay as they were; the base folder carries over, while
        // an observer set by the caller is replaced.
        flare::ScriptOptions own = options;
        own.observer = &collector;
        own.bitmapLookup = noteAndLookUp;
        own.bitmapContext = &lookup;
        FlareParams params{scriptPath, width, height, 0.3f, 0.3f};
        flare::flareCall(list, &params, image.data(), &own);
        // Sends a failure noted inside the callback to the handler below, so a report with gaps is
        // not returned as complete.
        if (collector.outOfMemory) throw std::bad_alloc();
        // A member is not moved implicitly on return; without std::move the whole report would be
        // copied.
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
