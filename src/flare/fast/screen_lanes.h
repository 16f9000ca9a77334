// The screen blend of every pair of bytes, looked up instead of computed in
// the inner loop of a draw.
#pragma once

namespace flare {

struct ScreenTable {
    // cells[base * 256 + light] = screenBlend(base, light)
    unsigned char cells[256 * 256];
};

extern const ScreenTable kScreenTable;

inline unsigned char screenOf(unsigned char base, unsigned char light) {
    return kScreenTable.cells[static_cast<unsigned>(base) * 256u + light];
}

}  // namespace flare
