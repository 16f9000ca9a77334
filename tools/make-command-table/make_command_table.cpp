// Writes what the language's command table (src/script/commands.cpp) says
// in the two forms other parts read:
//
//   web/studio/src/commands.json   the studio's word lists and hover texts
//   docs/script-guide.md           the table under "## The commands"
//
//   make-command-table --json          prints the JSON
//   make-command-table --markdown      prints the guide's table
//   make-command-table --write ROOT    rewrites both files under ROOT
//   make-command-table --check ROOT    exit 1, naming the command that mends
//                                      them, when either file differs
//
// The JSON, one object:
//
//   {"commands": [COMMAND, ...], "elements": [NAME, ...]}
//
// "elements" are the built-in element names, in the order a list holds them.
// A COMMAND, in table order:
//
//   "name"         the keyword, lower case (scripts may write it in capitals)
//   "description"  one line: what the command does
//   "example"      one typical line
//   "modes"        the mode words, [] for a command without them; each
//                  {"word", "meaning", "anyOtherWord"}: "anyOtherWord" is true
//                  for the mode that every other first word selects (a
//                  number included), as the interpreter decides
//   "arguments"    what follows the command word and its one space, in order:
//     {"kind": "mode"}
//         the first word is a mode word (one of "modes"), always: a bare
//         number there is taken as the mode word
//     {"kind": "number", "name", "type", "meaning", ["afterModes"], ["signMakesChange"]}
//         "type" "decimal" (an optional sign, digits, one point, an optional
//         exponent) or "whole" (an optional sign and digits: 12.5 reads 12);
//         "afterModes" (commands with modes only) lists the mode words after
//         which this number is read; the numbers read after one mode are those
//         that list it, in this order; "signMakesChange" true when a "+" or
//         "-" right after the command's space makes the number a change
//     {"kind": "name", "meaning", "registers"}
//         the whole rest of the line, inner spaces included, is an element's
//         name; "registers" true when the line adds an element of that name
//     {"kind": "path", "line": "next", "meaning"}
//         the next line of the script, whole, is a file path (not a command)
//
// Numbers that a line leaves out keep their earlier values; the guide says so.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "flare/shapes.h"
#include "script/commands.h"

namespace {

using flare::ModeWord;
using flare::NumberField;
using flare::ScriptCommand;
using flare::TextArgument;

const char* const kJsonPath = "web/studio/src/commands.json";
const char* const kGuidePath = "docs/script-guide.md";
// The guide's command table is the first table under this heading.
const char* const kGuideHeading = "\n## The commands\n";

std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* typeName(flare::NumberKind kind) {
    return kind == flare::NumberKind::Whole ? "whole" : "decimal";
}

// A command's numbers once each, with the mode words after which each is
// read (a field shared by several modes is listed once).
struct ReadNumber {
    const NumberField* field;
    std::vector<const char*> afterModes;
};

std::vector<ReadNumber> numbersOf(const ScriptCommand& command) {
    std::vector<ReadNumber> read;
    auto note = [&](const NumberField* fields, int32_t count, const char* mode) {
        for (int32_t i = 0; i < count; ++i) {
            ReadNumber* found = nullptr;
            for (ReadNumber& r : read)
                if (r.field == &fields[i]) found = &r;
            if (found == nullptr) found = &read.emplace_back(ReadNumber{&fields[i], {}});
            if (mode != nullptr) found->afterModes.push_back(mode);
        }
    };
    const flare::ArgumentShape& shape = command.shape;
    if (shape.modeCount == 0) note(shape.numbers, shape.numberCount, nullptr);
    for (int32_t m = 0; m < shape.modeCount; ++m)
        note(shape.modes[m].numbers, shape.modes[m].numberCount, shape.modes[m].word);
    return read;
}

std::string commandsJson() {
    std::ostringstream out;
    out << "{\n  \"commands\": [\n";
    for (int32_t c = 0; c < flare::kScriptCommandCount; ++c) {
        const ScriptCommand& command = flare::kScriptCommands[c];
        const flare::ArgumentShape& shape = command.shape;
        out << "    {\n      \"name\": " << jsonString(command.name) << ",\n";
        out << "      \"description\": " << jsonString(command.description) << ",\n";
        out << "      \"example\": " << jsonString(command.example) << ",\n";
        std::vector<std::string> arguments;
        if (shape.modeCount > 0) arguments.push_back("{\"kind\": \"mode\"}");
        for (const ReadNumber& r : numbersOf(command)) {
            std::string a = "{\"kind\": \"number\", \"name\": " + jsonString(r.field->name) +
                            ", \"type\": \"" + typeName(r.field->kind) +
                            "\", \"meaning\": " + jsonString(r.field->meaning);
            if (shape.modeCount > 0) {
                a += ", \"afterModes\": [";
                for (size_t i = 0; i < r.afterModes.size(); ++i)
                    a += (i ? ", " : "") + jsonString(r.afterModes[i]);
                a += "]";
            }
            if (shape.leadingSignIsChange) a += ", \"signMakesChange\": true";
            arguments.push_back(a + "}");
        }
        if (shape.text == TextArgument::ElementName) {
            arguments.push_back(
                "{\"kind\": \"name\", \"meaning\": \"the element to draw: the rest of the line, "
                "inner spaces included\", \"registers\": false}");
        } else if (shape.text == TextArgument::NewElementName) {
            arguments.push_back(
                "{\"kind\": \"name\", \"meaning\": \"the new element's name: the rest of the "
                "line, inner spaces included\", \"registers\": true}");
            arguments.push_back(
                "{\"kind\": \"path\", \"line\": \"next\", \"meaning\": \"the square 24-bit BMP "
                "file: the whole next line\"}");
        }
        out << "      \"arguments\": [";
        for (size_t i = 0; i < arguments.size(); ++i)
            out << (i ? ",\n        " : "\n        ") << arguments[i];
        out << (arguments.empty() ? "],\n" : "\n      ],\n");
        out << "      \"modes\": [";
        for (int32_t m = 0; m < shape.modeCount; ++m) {
            const ModeWord& mode = shape.modes[m];
            out << (m ? ",\n        " : "\n        ") << "{\"word\": " << jsonString(mode.word)
                << ", \"meaning\": " << jsonString(mode.meaning)
                << ", \"anyOtherWord\": " << (mode.anyOtherWord ? "true" : "false") << "}";
        }
        out << (shape.modeCount == 0 ? "]\n" : "\n      ]\n");
        out << "    }" << (c + 1 < flare::kScriptCommandCount ? "," : "") << "\n";
    }
    out << "  ],\n  \"elements\": [";
    for (int32_t i = 0; i < flare::kBuiltInShapeCount; ++i)
        out << (i ? ", " : "") << jsonString(flare::kBuiltInShapes[i].name);
    out << "]\n}\n";
    return out.str();
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

std::string numbersWords(const NumberField* fields, int32_t count) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.push_back(std::string(fields[i].name) +
                        (fields[i].kind == flare::NumberKind::Whole ? " (a whole number)" : ""));
    return listed(names);
}

// The guide's "argument" column, worded from the shape.
std::string argumentWords(const ScriptCommand& command) {
    const flare::ArgumentShape& shape = command.shape;
    switch (shape.text) {
        case TextArgument::ElementName:
            return "an element's name";
        case TextArgument::NewElementName:
            return "a new element's name; the **next line** is the path of a BMP file";
        case TextArgument::None:
            break;
    }
    if (shape.modeCount == 0) {
        std::string words = numbersWords(shape.numbers, shape.numberCount);
        if (shape.leadingSignIsChange) words += "; a leading `+` or `-` makes it a change";
        return words;
    }
    // Modes that read the same numbers are named together.
    std::vector<std::string> alternatives;
    for (int32_t m = 0; m < shape.modeCount; ++m) {
        const ModeWord& mode = shape.modes[m];
        bool shared = false;
        for (int32_t k = 0; k < m; ++k) shared = shared || shape.modes[k].numbers == mode.numbers;
        if (shared) continue;
        std::vector<std::string> words;
        for (int32_t k = m; k < shape.modeCount; ++k)
            if (shape.modes[k].numbers == mode.numbers)
                words.push_back("`" + std::string(shape.modes[k].word) + "`");
        std::string wordsList;
        for (size_t i = 0; i < words.size(); ++i) wordsList += (i ? " or " : "") + words[i];
        alternatives.push_back(wordsList + " then " + numbersWords(mode.numbers, mode.numberCount));
    }
    std::string out = "a mode word: ";
    for (size_t i = 0; i < alternatives.size(); ++i) out += (i ? "; " : "") + alternatives[i];
    return out;
}

std::string guideTable() {
    std::string out = "| command | argument | example | effect |\n|---|---|---|---|\n";
    for (int32_t c = 0; c < flare::kScriptCommandCount; ++c) {
        const ScriptCommand& command = flare::kScriptCommands[c];
        out += "| `" + std::string(command.name) + "` | " + argumentWords(command) + " | `" +
               command.example + "` | " + command.description + " |\n";
    }
    return out;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The guide with its command table replaced by the generated one; false
// when the guide has no such table.
bool guideWithTable(const std::string& guide, std::string& result) {
    const size_t heading = guide.find(kGuideHeading);
    if (heading == std::string::npos) return false;
    const size_t begin = guide.find("\n|", heading);
    const size_t nextHeading = guide.find("\n#", heading + 1);
    if (begin == std::string::npos || (nextHeading != std::string::npos && begin > nextHeading))
        return false;
    // The table runs to the first line that does not begin with '|'.
    size_t end = begin + 1;
    while (end < guide.size() && guide[end] == '|') {
        const size_t lineEnd = guide.find('\n', end);
        end = lineEnd == std::string::npos ? guide.size() : lineEnd + 1;
    }
    result = guide.substr(0, begin + 1) + guideTable() + guide.substr(end);
    return true;
}

int usage() {
    std::cerr << "usage: make-command-table --json | --markdown | --write ROOT | --check ROOT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--json") == 0) {
        std::cout << commandsJson();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--markdown") == 0) {
        std::cout << guideTable();
        return 0;
    }
    if (argc != 3) return usage();
    const bool write = std::strcmp(argv[1], "--write") == 0;
    if (!write && std::strcmp(argv[1], "--check") != 0) return usage();
    const std::string root = argv[2];
    const std::string jsonPath = root + "/" + kJsonPath;
    const std::string guidePath = root + "/" + kGuidePath;

    std::string guide, wantedGuide;
    if (!readFile(guidePath, guide) || !guideWithTable(guide, wantedGuide)) {
        std::cerr << guidePath << ": no table under \"## The commands\"\n";
        return 1;
    }
    const std::string wantedJson = commandsJson();
    if (write) {
        if (!writeFile(jsonPath, wantedJson) || !writeFile(guidePath, wantedGuide)) {
            std::cerr << "cannot write " << jsonPath << " or " << guidePath << "\n";
            return 1;
        }
        return 0;
    }
    std::string json;
    bool same = true;
    if (!readFile(jsonPath, json) || json != wantedJson) {
        std::cerr << jsonPath << " differs from the command table\n";
        same = false;
    }
    if (guide != wantedGuide) {
        std::cerr << guidePath << ": its command table differs from the command table\n";
        same = false;
    }
    if (!same) {
        std::cerr << "regenerate with: " << argv[0] << " --write " << root << "\n";
        return 1;
    }
    return 0;
}
