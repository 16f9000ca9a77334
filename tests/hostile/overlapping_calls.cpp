/*
 * Makes two threads call the library at the same moment and judges both results against a
 * reference image drawn by one call alone. Scripts and a bitmap are written first, then the
 * reference is taken, and each run loads the library, races the two calls and checks their return
 * codes and images. Two further calls, in a fixed order, then measure how many registrations the
 * list still takes. The first failing run ends the loop, and its messages are gathered in the
 * outcome.
 */
#include "overlapping_calls.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

#include "support/bmp_builder.h"
#include "support/built_in_names.h"

namespace hostile {
namespace {

using Image = std::vector<unsigned char>;

constexpr int32_t kWidth = 320, kHeight = 240;
constexpr int32_t kRoom =
    FLARE_LIST_CAPACITY - static_cast<int32_t>(flare_test::kBuiltInNames.size());

// Bytes below 200, so that any screen blend shows.
Image patternImage(int32_t width, int32_t height) {
    Image image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The bytes start 20, 27, 34, 52: the i / 3 term adds 11 at each new pixel, and % 180 keeps
    // the sum between 20 and 199.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(20u + (i * 7u + (i / 3u) * 11u) % 180u);
    return image;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing before the test brings out write errors that the destructor would swallow; a failed
    // open shows here too.
    return static_cast<bool>(out.flush());
}

// Both calls start together: each waits until the other is ready.
struct Race {
    // Borrowed pointers, which must outlive both calls. Each thread writes only its own image and
    // result, so ready is the only field both modify.
    const flare_test::SharedLibrary* library;
    const FlareParams* params;
    Image images[2];
    // Neither 0 nor 1, so a result that was never stored is reported as a wrong return code.
    int32_t results[2] = {-1, -1};
    std::atomic<int> ready{0};

    void call(int i) {
        ready.fetch_add(1);
        // Spinning releases both threads closer together than a blocking wait would. The counter
        // is never reset, so a Race serves for one race only.
        while (ready.load() < 2) {
        }
        results[i] = library->call(params, images[i].data());
    }
};

#ifdef _WIN32
// CreateThread passes a single pointer, so the race and the index travel together.
struct RaceSide {
    Race* race;
    int index;
};
DWORD WINAPI raceSide(LPVOID argument) {
    const RaceSide& side = *static_cast<RaceSide*>(argument);
    side.race->call(side.index);
    return 0;
}
#endif

bool runRace(Race& race) {
#ifdef _WIN32
    RaceSide sides[2] = {{&race, 0}, {&race, 1}};
    HANDLE threads[2] = {CreateThread(nullptr, 0, raceSide, &sides[0], 0, nullptr),
                         CreateThread(nullptr, 0, raceSide, &sides[1], 0, nullptr)};
    if (threads[0] == nullptr || threads[1] == nullptr) return false;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
#else
    // Both lambdas hold race by reference; the joins keep it alive long enough and make the
    // results and images visible to the caller.
    std::thread first([&] { race.call(0); }), second([&] { race.call(1); });
    first.join();
    second.join();
#endif
    return true;
}

}  // namespace

OverlapOutcome runOverlappingCalls(flare_test::SharedLibrary& library, const std::string& folder,
                                   int runs) {
    OverlapOutcome outcome;
    auto fail = [&](const std::string& what) {
        outcome.passed = false;
        outcome.failures += what + "\n";
    };
    const std::string script = folder + "/overlap.flare";
    const std::string bitmap = folder + "/overlap.bmp";
    const std::string fillPath = folder + "/overlap-fill.flare";
    const std::string morePath = folder + "/overlap-more.flare";
    // With the built-ins once, registrations fill the list up to its last
    // place and no further: the last that fits is drawn, the next is not.
    std::string fill;
    // The bound is inclusive, giving kRoom + 1 names: with room for 3, e0 to e3 are registered, e2
    // is the last to fit and e3 is left out.
    for (int32_t i = 0; i <= kRoom; ++i)
        fill += "registerflare e" + std::to_string(i) + "\n" + bitmap + "\n";
    const std::string draw = "size 100\nlocation absolute 0.5 0.5\ndrawflare e";
    if (!writeFile(script,
                   "location axis 0.8\nsize 40\ndrawflare simplespot\nsetrotation axis 10\n"
                   "aspect 2\nlocation axis 1.3\ndrawflare pentagonspot\ndrawflare thinhalo\n") ||
        !writeFile(bitmap, flare_test::asString(
                               flare_test::makeBmp(flare_test::filled(4, 4, 255, 255, 255)))) ||
        !writeFile(fillPath, fill + draw + std::to_string(kRoom - 1) + "\n") ||
        !writeFile(morePath, draw + std::to_string(kRoom) + "\n")) {
        fail("cannot write the scripts");
        return outcome;
    }

    const Image untouched = patternImage(kWidth, kHeight);
    const FlareParams params{script.c_str(), kWidth, kHeight, 0.2f, 0.3f};
    if (!library.load()) {
        fail(library.error());
        return outcome;
    }
    Image alone = untouched;
    // A reference equal to the untouched pattern could not tell a drawn image from a refused one.
    if (library.call(&params, alone.data()) != 0 || alone == untouched) {
        fail("a single call does not draw");
        return outcome;
    }

    const Image blank(32 * 32 * 3, 0);
    const FlareParams fillParams{fillPath.c_str(), 32, 32, 0.5f, 0.5f};
    const FlareParams moreParams{morePath.c_str(), 32, 32, 0.5f, 0.5f};
    for (int run = 0; run < runs && outcome.passed; ++run) {
        const std::string at = "run " + std::to_string(run) + ": ";
        if (!library.load()) {
            fail(at + library.error());
            break;
        }
        Race race;
        race.library = &library;
        race.params = &params;
        race.images[0] = untouched;
        race.images[1] = untouched;
        if (!runRace(race)) {
            fail(at + "cannot start the threads");
            break;
        }
        // Two drawn images are fine, since the calls may miss each other; refusals are counted,
        // not required.
        for (int i = 0; i < 2; ++i) {
            ++outcome.calls;
            if (race.results[i] == 1) {
                ++outcome.refusals;
                if (race.images[i] != untouched) fail(at + "a refused call changed its image");
            } else if (race.results[i] != 0) {
                fail(at + "a call returned " + std::to_string(race.results[i]));
            } else if (race.images[i] != alone) {
                fail(at + "a call drew something else than it draws alone");
            }
        }
        // The fill call must come first: the second script registers nothing and relies on the
        // list the first left behind. Both must return 0, although one registration does not fit.
        // A second set of built-ins would take places and leave the first image blank.
        Image last = blank, oneMore = blank;
        if (library.call(&fillParams, last.data()) != 0 || last == blank)
            fail(at + "fewer than " + std::to_string(kRoom) + " registrations fitted");
        if (library.call(&moreParams, oneMore.data()) != 0 || oneMore != blank)
            fail(at + "more than " + std::to_string(kRoom) + " registrations fitted");
    }
    library.unload();
    return outcome;
}

}  // namespace hostile
