// The library's command and built-in tables against the lists outside the
// code that repeat them by hand: the script guide's tables and the studio
// editor's command words. A command or built-in added to a table and
// forgotten there fails here, with the list to update.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "flare/shapes.h"
#include "script/commands.h"

namespace flare {
namespace {

std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(FLARE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first-column names (| `name` | ...) of the Markdown table that follows
// the heading.
std::set<std::string> tableNames(const std::string& markdown, const std::string& heading) {
    std::set<std::string> names;
    const std::size_t start = markdown.find("\n" + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return names;
    const std::size_t end = markdown.find("\n## ", start + 1);
    const std::string section = markdown.substr(start, end - start);
    const std::regex row("\n\\| `([^`]+)` \\|");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), row);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::set<std::string> commandNames() {
    std::set<std::string> names;
    for (int32_t i = 0; i < kScriptCommandCount; ++i) names.insert(kScriptCommands[i].name);
    return names;
}

std::set<std::string> builtInNames() {
    std::set<std::string> names;
    for (const BuiltInShape& shape : kBuiltInShapes) names.insert(shape.name);
    return names;
}

TEST(Tables, TheScriptGuideListsEveryCommandAndBuiltIn) {
    const std::string guide = readSource("docs/script-guide.md");
    EXPECT_EQ(tableNames(guide, "## The commands"), commandNames())
        << "docs/script-guide.md, the table under \"The commands\"";
    EXPECT_EQ(tableNames(guide, "## Built-in elements"), builtInNames())
        << "docs/script-guide.md, the table under \"Built-in elements\"";
}

TEST(Tables, TheStudioEditorHighlightsEveryCommand) {
    const std::string source = readSource("web/studio/src/flare-lang.js");
    std::smatch set;
    ASSERT_TRUE(std::regex_search(source, set, std::regex("const COMMANDS = new Set\\(\\[([^\\]]*)\\]")))
        << "web/studio/src/flare-lang.js: no COMMANDS set";
    std::set<std::string> words;
    const std::string list = set[1].str();
    const std::regex word("'([^']+)'");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), word); it != std::sregex_iterator(); ++it)
        words.insert((*it)[1].str());
    EXPECT_EQ(words, commandNames()) << "web/studio/src/flare-lang.js, COMMANDS";
}

}  // namespace
}  // namespace flare
