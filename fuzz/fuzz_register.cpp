// Fuzzes registerflare and drawflare of a bitmap: the input is a whole BMP
// file, which a fixed script registers and then draws turned, squeezed and
// at an image edge. The element is registered exactly when the reader
// accepts a square picture.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bitmap/bmp_reader.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "fuzz_support.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace {
fuzz::MemoryFile* bitmap = nullptr;
fuzz::MemoryFile* script = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    bitmap = new fuzz::MemoryFile("bitmap");
    script = new fuzz::MemoryFile("script");
    script->write(std::string() +
                  "color 1 0.8 0.6\n"
                  "registerflare fuzzed\n" +
                  bitmap->path() +
                  "\n"
                  "size 60\n"
                  "location 0.4 0.5\n"
                  "drawflare fuzzed\n"
                  "setrotation 0 33\n"
                  "aspect 0.6\n"
                  "location 0.95 0.05\n"
                  "drawflare fuzzed\n"
                  "setrotation axis 0\n"
                  "aspect 3\n"
                  "size 7\n"
                  "location axis 0.8\n"
                  "drawflare fuzzed\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bitmap->write(data, size);
    flare::MasterFlareList list(flare::kListCapacity);
    fuzz::Image image(48, 32);
    flare::runFlareScript(list, script->path(), image.data(), 48, 32, 0.2f, 0.3f);

    const flare::BMPReader reader(data, size);
    const bool accepted = reader.isValid() && reader.getWidth() == reader.getHeight();
    if (list.getCount() != (accepted ? 1 : 0)) std::abort();
    if (accepted && list.find("fuzzed")->getMap() == nullptr) std::abort();
    return 0;
}
