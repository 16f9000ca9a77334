// The output pattern of `flare animate`: literal text with exactly one frame
// number placeholder. It is parsed here and never handed to printf.
#pragma once

#include <string>

namespace flaretool {

struct FramePattern {
    std::string before;  // literal text, "%%" already turned into "%"
    std::string after;
    int width = 0;  // zero-padded digits; 0 for plain %d

    std::string format(long number) const {
        std::string digits = std::to_string(number);
        if (static_cast<int>(digits.size()) < width)
            digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
        return before + digits + after;
    }
};

// Accepts exactly one "%d" or "%0Nd" (N from 1 to 9) and any number of "%%";
// any other "%" is refused with a reason in error.
inline bool parseFramePattern(const std::string& text, FramePattern& pattern, std::string& error) {
    pattern = FramePattern{};
    bool seen = false;
    std::string* out = &pattern.before;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out->push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        if (j < text.size() && text[j] == '0') {
            ++j;
            if (j < text.size() && text[j] >= '1' && text[j] <= '9')
                width = text[j++] - '0';
            else
                j = std::string::npos;
        }
        if (j == std::string::npos || j >= text.size() || text[j] != 'd') {
            error = "only %d or %0Nd (N from 1 to 9) may follow '%'; write %% for a literal '%'";
            return false;
        }
        if (seen) {
            error = "the pattern holds more than one frame number";
            return false;
        }
        seen = true;
        pattern.width = width;
        out = &pattern.after;
        i = j;
    }
    if (!seen) {
        error = "the pattern holds no frame number (%d or %0Nd, as in frames/%04d.png)";
        return false;
    }
    return true;
}

}  // namespace flaretool
