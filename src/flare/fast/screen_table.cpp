#include "flare/fast/screen_table.h"

namespace flare {

namespace {

// The same integer formula as screenBlend, evaluated at compile time so that
// the table is constant data: nothing to initialise, nothing to share
// between threads.
constexpr ScreenTable buildScreenTable() {
    ScreenTable table{};
    for (int base = 0; base < 256; ++base) {
        for (int light = 0; light < 256; ++light) {
            table.cells[base * 256 + light] =
                static_cast<unsigned char>(255 - ((255 - base) * (255 - light) + 254) / 255);
        }
    }
    return table;
}

}  // namespace

constinit const ScreenTable kScreenTable = buildScreenTable();

}  // namespace flare
