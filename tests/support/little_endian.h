// Appending little-endian fields to a byte string, for tests that build BMP
// files byte by byte.
#pragma once

#include <cstdint>
#include <string>

namespace flare_test {

inline void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace flare_test
