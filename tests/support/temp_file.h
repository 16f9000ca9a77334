// A file in the test's temporary folder, named after the running test and
// removed again at scope exit.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace flare_test {

// A file in the test's temporary folder, removed again at scope exit.
class TempFile {
  public:
    explicit TempFile(const std::vector<unsigned char>& contents, const std::string& stem = "bmp",
                      const std::string& suffix = ".bmp")
        : path_(uniquePath(stem, suffix)) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path_;
        if (f == nullptr) return;
        if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), f);
        std::fclose(f);
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

    static std::string uniquePath(const std::string& stem, const std::string& suffix = ".bmp") {
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->name()) : std::string("test");
        for (char& c : name)
            if (c == '/') c = '_';
        return (std::filesystem::path(::testing::TempDir()) /
                (stem + "-" + std::to_string(::getpid()) + "-" + name + "-" +
                 std::to_string(serial++) + suffix))
            .string();
    }

  private:
    std::string path_;
};

}  // namespace flare_test
