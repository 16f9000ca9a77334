// The shared library as a host sees it: loaded with dlopen, called through
// its one exported symbol, unloaded with dlclose.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <flare/flare.h>

namespace {

using DoFlareFn = int32_t (*)(const FlareParams*, unsigned char*);

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    pclose(pipe);
    return output;
}

class Library {
public:
    Library() {
        handle = dlopen(FLARE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) doFlare = reinterpret_cast<DoFlareFn>(dlsym(handle, "DoFlare"));
    }
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    void* handle = nullptr;
    DoFlareFn doFlare = nullptr;
};

std::string writeScript(const std::string& name, const std::string& text) {
    auto path = std::filesystem::temp_directory_path() / ("flare-lib-" + name + ".flare");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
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

TEST(SharedLibrary, RefusesBadArgumentsThroughTheLoader) {
    Library library;
    ASSERT_NE(library.doFlare, nullptr) << dlerror();
    unsigned char pixel[3] = {1, 2, 3};
    FlareParams params{nullptr, 1, 1, 0.5f, 0.5f};
    EXPECT_EQ(library.doFlare(&params, nullptr), 1);
    EXPECT_EQ(library.doFlare(nullptr, pixel), 1);
    EXPECT_EQ(library.doFlare(&params, pixel), 1);
    params.scriptPath = "/nonexistent/flare/script.flare";
    EXPECT_EQ(library.doFlare(&params, pixel), 0);
    EXPECT_EQ(pixel[0], 1);
    EXPECT_EQ(pixel[1], 2);
    EXPECT_EQ(pixel[2], 3);
}

TEST(SharedLibrary, UnloadingDestroysTheListAndReloadingStartsAfresh) {
    // A second load of the same file is the same library until every handle
    // is closed; this test holds the only one.
    std::string script = writeScript("draw", "size 50\ndrawflare simplespot\n");
    const int w = 40, h = 30;
    std::vector<unsigned char> first(w * h * 3, 0), second(w * h * 3, 0);
    FlareParams params{script.c_str(), w, h, 0.5f, 0.5f};
    {
        Library library;
        ASSERT_NE(library.doFlare, nullptr);
        EXPECT_EQ(library.doFlare(&params, first.data()), 0);
    }
    {
        Library library;
        ASSERT_NE(library.doFlare, nullptr);
        EXPECT_EQ(library.doFlare(&params, second.data()), 0);
    }
    EXPECT_NE(first, std::vector<unsigned char>(w * h * 3, 0));
    EXPECT_EQ(first, second);
}
