// The library's command and built-in tables against the lists outside the
// code that repeat them by hand: the script guide's tables, the overviews'
// lists of built-ins and the studio editor's command words. A command or built-in added to a table
// and forgotten there fails here, with the list to update.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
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

// Every text between open and close in text, from the start onwards.
std::set<std::string> between(const std::string& text, const std::string& open,
                              const std::string& close) {
    std::set<std::string> found;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        found.insert(text.substr(at, end - at));
        at = end + close.size();
    }
    return found;
}

// The first-column names (| `name` | ...) of the Markdown table in the
// section under the heading.
std::set<std::string> tableNames(const std::string& markdown, const std::string& heading) {
    const std::size_t start = markdown.find("\n" + heading + "\n");
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return {};
    const std::size_t end = markdown.find("\n## ", start + 1);
    return between(markdown.substr(start, end - start), "\n| `", "` |");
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

// The overviews name the built-ins in their prose ("the four built-in
// elements (`simplespot`, ..."): each must name every one.
TEST(Tables, TheOverviewsNameEveryBuiltIn) {
    for (const char* file : {"README.md", "docs/hosts.md"}) {
        const std::string text = readSource(file);
        for (const BuiltInShape& shape : kBuiltInShapes)
            EXPECT_NE(text.find(std::string("`") + shape.name + "`"), std::string::npos)
                << file << " does not name " << shape.name;
    }
}

// Until the editor takes its words from commands.json (which
// generated.command_table keeps equal to the table), its own list must match.
TEST(Tables, TheStudioEditorHighlightsEveryCommand) {
    const std::string source = readSource("web/studio/src/flare-lang.js");
    if (source.find("commands.json") != std::string::npos) return;
    const std::string open = "const COMMANDS = new Set([";
    const std::size_t start = source.find(open);
    ASSERT_NE(start, std::string::npos) << "web/studio/src/flare-lang.js: no COMMANDS set";
    const std::size_t end = source.find("])", start);
    const std::set<std::string> words =
        between(source.substr(start + open.size(), end - start - open.size()), "'", "'");
    EXPECT_EQ(words, commandNames()) << "web/studio/src/flare-lang.js, COMMANDS";
}

}  // namespace
}  // namespace flare
