// What the tests of the flare binary share: a fresh folder per test, a way
// to run the binary in it, and small pictures.
#pragma once

#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_formats.h"

namespace fs = std::filesystem;
using flaretool::Image;

struct Outcome {
    int status;  // the exit status; 128 + N when the shell saw signal N
    std::string err;
    std::string out;
};

// Appends s in single quotes for the shell. Appending rather than adding
// strings keeps GCC 12 at -O3 from a false -Wrestrict warning.
inline void appendQuoted(std::string& out, const std::string& s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/flare-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs flare with the arguments in the test's folder; stdin from nothing.
    // prefix goes before the binary in the shell command line ("umask 077;",
    // "ulimit -v 100000;", a program that runs it as another user).
    Outcome flare(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string command = "cd ";
        appendQuoted(command, dir.string());
        command += " && ";
        command += prefix;
        command += ' ';
        appendQuoted(command, FLARE_CLI);
        for (const std::string& a : args) {
            command += ' ';
            appendQuoted(command, a);
        }
        command += " </dev/null 2>";
        appendQuoted(command, (dir / ".stderr").string());
        command += " >";
        appendQuoted(command, (dir / ".stdout").string());
        const int raw = std::system(command.c_str());
        Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / ".stderr"),
                    slurp(dir / ".stdout")};
        fs::remove(dir / ".stderr");
        fs::remove(dir / ".stdout");
        return run;
    }

    Image read(const std::string& name) {
        Image image;
        flaretool::IoError error;
        EXPECT_TRUE(flaretool::readImage((dir / name).string(), image, error)) << error.message;
        return image;
    }

    void write(const std::string& name, const Image& image) {
        flaretool::IoError error;
        ASSERT_TRUE(flaretool::writeImage((dir / name).string(), image, error)) << error.message;
    }

    fs::path dir;
};

inline Image solid(int32_t w, int32_t h, unsigned char b, unsigned char g, unsigned char r) {
    Image image;
    image.width = w;
    image.height = h;
    for (int32_t i = 0; i < w * h; ++i) image.bgr.insert(image.bgr.end(), {b, g, r});
    return image;
}

inline const unsigned char* pixel(const Image& image, int32_t x, int32_t y) {
    return image.bgr.data() +
           3 * (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x));
}

// A PNG of any colour type and depth, samples given big-endian as stored.
inline void writePng(const fs::path& path, uint32_t w, uint32_t h, uint8_t colorType, uint8_t depth,
                     const std::vector<unsigned char>& raw) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{w, h, depth, colorType, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    ASSERT_EQ(spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE),
              0);
    size_t length = 0;
    int rc = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &rc);
    spng_ctx_free(ctx);
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    std::free(buffer);
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether any temporary of the tool is left in folder or below it.
inline bool temporariesLeft(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".flare-tmp-") != std::string::npos) return true;
    return false;
}

// Built with the sanitizers, whose runtime takes memory and threads of its
// own: resource limits then say nothing about the tool.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A small script drawing one bright spot on the light.
inline const char* kSpotScript =
    "location axis 0\n"
    "size 40\n"
    "drawflare simplespot\n";
