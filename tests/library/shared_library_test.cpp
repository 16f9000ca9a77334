// The shared library as a host sees it: loaded with dlopen, called through
// its one exported symbol, unloaded with dlclose. (The hostile-input table
// runs the refused arguments through the loader.)
#include "support/shared_library.h"

#include <flare/flare.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flare/shapes.h"
#include "support/bmp_builder.h"
#include "support/temp_file.h"

namespace {

using flare_test::Bytes;
using flare_test::SharedLibrary;
using flare_test::TempFile;

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    pclose(pipe);
    return output;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(SharedLibrary, ExportsDoFlareAlone) {
    std::string symbols = runCommand(std::string("nm -D --defined-only ") + FLARE_SHARED_LIBRARY);
    std::vector<std::string> exported;
    std::size_t start = 0;
    while (start < symbols.size()) {
        std::size_t end = symbols.find('\n', start);
        if (end == std::string::npos) end = symbols.size();
        std::string line = symbols.substr(start, end - start);
        start = end + 1;
        // "address type name"; only code and data symbols count.
        auto lastSpace = line.rfind(' ');
        if (lastSpace == std::string::npos || lastSpace < 2) continue;
        char type = line[lastSpace - 1];
        if (type == 'T' || type == 'D' || type == 'B' || type == 'R' || type == 'W' || type == 'u')
            exported.push_back(line.substr(lastSpace + 1));
    }
    EXPECT_EQ(exported, std::vector<std::string>{"DoFlare"}) << symbols;
}

TEST(SharedLibrary, HasNoUniqueSymbolsThatWouldPinItInMemory) {
    std::string table = runCommand(std::string("readelf -sW ") + FLARE_SHARED_LIBRARY);
    ASSERT_NE(table.find("DoFlare"), std::string::npos);
    EXPECT_EQ(table.find("UNIQUE"), std::string::npos) << table;
}

// Unloading the library destroys its list: whatever a script did before,
// the library loaded again is a fresh one, with the built-ins back, no
// registered element and room for all of them.
TEST(SharedLibrary, UnloadingForgetsWhatTheScriptsDid) {
    const TempFile bitmap(flare_test::makeBmp(flare_test::filled(8, 8, 255, 255, 255)));
    auto registration = [&](const std::string& name) {
        return "registerflare " + name + "\n" + bitmap.path() + "\n";
    };
    std::string fill;
    for (int32_t i = 0; i < FLARE_LIST_CAPACITY; ++i) fill += registration("r" + std::to_string(i));
    const std::string draw = "location abs 0.5 0.5\nsize 50\ndrawflare ";
    const std::string builtIn = draw + flare::kBuiltInShapes[0].name + "\n";
    enum class After { Blank, Drawn, AsBefore };
    struct Case {
        const char* what;
        std::string before;  // run in the first library; must draw
        std::string after;   // run in the library loaded again
        After expected;
    };
    const Case cases[] = {
        {"a registered element is gone", registration("kept") + draw + "kept\n", draw + "kept\n",
         After::Blank},
        {"the built-ins draw as in the first library", builtIn, builtIn, After::AsBefore},
        {"a full list has room again", fill + draw + "r0\n", registration("late") + draw + "late\n",
         After::Drawn},
    };
    constexpr int32_t w = 40, h = 30;
    const std::vector<unsigned char> blank(w * h * 3, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile before(text(c.before), "before", ".flare");
        const TempFile after(text(c.after), "after", ".flare");
        SharedLibrary library(FLARE_SHARED_LIBRARY);
        ASSERT_TRUE(library.load()) << library.error();
        std::vector<unsigned char> firstImage = blank;
        const FlareParams first{before.path().c_str(), w, h, 0.5f, 0.5f};
        ASSERT_EQ(library.call(&first, firstImage.data()), 0);
        ASSERT_NE(firstImage, blank);
        library.unload();
        // This test held the only handle: the library is really gone.
        ASSERT_FALSE(SharedLibrary::resident(FLARE_SHARED_LIBRARY));

        ASSERT_TRUE(library.load()) << library.error();
        std::vector<unsigned char> image = blank;
        const FlareParams second{after.path().c_str(), w, h, 0.5f, 0.5f};
        ASSERT_EQ(library.call(&second, image.data()), 0);
        switch (c.expected) {
            case After::Blank:
                EXPECT_EQ(image, blank);
                break;
            case After::Drawn:
                EXPECT_NE(image, blank);
                break;
            case After::AsBefore:
                EXPECT_EQ(image, firstImage);
                break;
        }
    }
}
