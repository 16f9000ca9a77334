// Reads every string of the seeded number corpus with the script's number
// reader and prints one line, "numbers SEED COUNT DIGEST", the digest taken
// over how many bytes each read consumed and the bits of the float it gave.
// Built natively, for Windows and for WebAssembly; the lines must match.
//
//   flare_number_runner SEED COUNT [--list]
//
// --list also prints each string with its result, for a closer look at a
// difference.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "number_corpus.h"
#include "script/numbers.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEED COUNT [--list]\n", argv[0]);
        return 2;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    const bool list = argc > 3 && std::strcmp(argv[3], "--list") == 0;

    numbers::NumberCorpus corpus(seed);
    uint64_t digest = numbers::kFnvStart;
    for (long i = 0; i < count; ++i) {
        const std::string text = corpus.next();
        float value = 0.0f;
        const char* end = flare::scanFloat(text.c_str(), &value);
        const int32_t consumed = end == nullptr ? -1 : static_cast<int32_t>(end - text.c_str());
        uint32_t bits = 0;
        if (end != nullptr) std::memcpy(&bits, &value, sizeof bits);
        const unsigned char record[8] = {
            static_cast<unsigned char>(consumed),       static_cast<unsigned char>(consumed >> 8),
            static_cast<unsigned char>(consumed >> 16), static_cast<unsigned char>(consumed >> 24),
            static_cast<unsigned char>(bits),           static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16),     static_cast<unsigned char>(bits >> 24)};
        digest = numbers::fnv1a(digest, record, sizeof record);
        if (list) std::printf("%s %" PRId32 " %08" PRIx32 "\n", text.c_str(), consumed, bits);
    }
    std::printf("numbers %" PRIu64 " %ld %016" PRIx64 "\n", seed, count, digest);
    return 0;
}
