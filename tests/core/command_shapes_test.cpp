// Each handler against its row of the command table: the numbers it reads
// after each mode word and of which kind, the mode that any other first word
// selects, the sign rule, the name and the path line it takes. The checker,
// the script guide and the studio read the rows, not the handlers, so a row
// that stops describing its handler must fail here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/commands.h"
#include "support.h"
#include "util/limits.h"

namespace flare {
namespace {

using test::Image;
using test::RecordedEvent;
using Kind = ScriptEventKind;

constexpr int32_t kWidth = 160, kHeight = 120;

// A stretched, turned pentagon on the light axis, so that every setting of
// the state (and the light) shows in the picture; the line under test comes
// after the settings, so it overrides the one it touches.
const char* const kSettings =
    "location axis 0.7\nsetrotation fixed 25\naspect 3\nsize 30\ncolor 1 0.5 0.25\n"
    "setbrightness 0.8\n";

struct Outcome {
    Image image;
    std::vector<RecordedEvent> events;  // of the lines under test, from line 7 on
};

Outcome runLine(const std::string& line) {
    MasterFlareList list(kListCapacity);
    EXPECT_TRUE(addBuiltInFlares(list));
    Outcome out{test::patternImage(kWidth, kHeight), {}};
    test::Recorder recorder;
    test::runScript(list, kSettings + line + "\ndrawflare pentagonspot\n", out.image, kWidth,
                    kHeight, 0.8f, 0.3f, &recorder);
    const int32_t last = 7 + static_cast<int32_t>(std::count(line.begin(), line.end(), '\n'));
    for (const RecordedEvent& e : recorder.events)
        if (e.line >= 7 && e.line <= last) out.events.push_back(e);
    return out;
}

std::vector<RecordedEvent> eventsOf(const Outcome& o, Kind kind) {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : o.events)
        if (e.kind == kind) found.push_back(e);
    return found;
}

// The ways an argument can begin: each mode word, or nothing for a command
// without modes.
std::vector<const ModeWord*> modesOf(const ScriptCommand& command) {
    std::vector<const ModeWord*> modes;
    for (int32_t m = 0; m < command.shape.modeCount; ++m) modes.push_back(&command.shape.modes[m]);
    if (modes.empty()) modes.push_back(nullptr);
    return modes;
}

// "name [mode]" followed by count numbers, each `value` except the one at
// `odd`, which is `oddValue`.
std::string line(const ScriptCommand& command, const ModeWord* mode, int32_t count,
                 const char* value, int32_t odd = -1, const char* oddValue = "") {
    std::string text = command.name;
    if (mode != nullptr) text += std::string(" ") + mode->word;
    for (int32_t i = 0; i < count; ++i) text += std::string(" ") + (i == odd ? oddValue : value);
    return text;
}

TEST(CommandShapes, EachHandlerReadsTheNumbersOfItsRowAfterEachMode) {
    for (int32_t c = 0; c < kScriptCommandCount; ++c) {
        const ScriptCommand& command = kScriptCommands[c];
        if (command.shape.text != TextArgument::None) continue;
        for (const ModeWord* mode : modesOf(command)) {
            int32_t count = 0;
            const NumberField* fields = numbersOf(command, mode, &count);
            SCOPED_TRACE(line(command, mode, 0, ""));
            ASSERT_GT(count, 0);

            // Every number given: the command is done.
            EXPECT_EQ(eventsOf(runLine(line(command, mode, count, "2")), Kind::CommandDone).size(),
                      1u);
            // One fewer, then none: the handler says how many it wanted.
            for (int32_t given = count - 1; given >= 0; given = given > 0 ? 0 : -1) {
                const auto notRead =
                    eventsOf(runLine(line(command, mode, given, "2")), Kind::NumberNotRead);
                ASSERT_EQ(notRead.size(), 1u) << given << " numbers given";
                EXPECT_EQ(notRead[0].fieldsRead, given);
                EXPECT_EQ(notRead[0].fieldsWanted, count);
            }
            // A decimal point ends a whole number, not a decimal one.
            for (int32_t i = 0; i < count; ++i) {
                const auto cut = eventsOf(runLine(line(command, mode, count, "2", i, "2.5")),
                                          Kind::NumberCutShort);
                if (fields[i].kind == NumberKind::Whole) {
                    ASSERT_EQ(cut.size(), 1u) << fields[i].name;
                    EXPECT_EQ(cut[0].fieldIndex, i);
                    EXPECT_EQ(cut[0].consumed, 1);
                } else {
                    EXPECT_TRUE(cut.empty()) << fields[i].name;
                }
            }
        }
    }
}

TEST(CommandShapes, ModeWordsSelectTheirModesAndAnyOtherWordTheDefault) {
    int32_t commandsWithModes = 0;
    for (int32_t c = 0; c < kScriptCommandCount; ++c) {
        const ScriptCommand& command = kScriptCommands[c];
        if (command.shape.modeCount == 0) continue;
        ++commandsWithModes;
        int32_t defaults = 0;
        for (int32_t m = 0; m < command.shape.modeCount; ++m)
            defaults += command.shape.modes[m].anyOtherWord ? 1 : 0;
        EXPECT_EQ(defaults, 1) << command.name << ": modes that any other word selects";
        const ModeWord* fallback = selectedMode(command, "sideways");
        ASSERT_NE(fallback, nullptr) << command.name << ": no mode for any other word";
        int32_t fallbackCount = 0;
        numbersOf(command, fallback, &fallbackCount);

        std::vector<Image> pictures;
        for (const ModeWord* mode : modesOf(command)) {
            SCOPED_TRACE(line(command, mode, 0, ""));
            int32_t count = 0;
            numbersOf(command, mode, &count);
            pictures.push_back(runLine(line(command, mode, count, "0.4")).image);
            for (std::size_t k = 0; k + 1 < pictures.size(); ++k) {
                EXPECT_NE(pictures[k], pictures.back()) << "the same picture as mode " << k;
            }
        }
        // Another word, a number among them, reads as the default mode's word.
        const std::string numbers =
            line(command, nullptr, fallbackCount, "0.4").substr(std::string(command.name).size());
        const Image expected =
            runLine(std::string(command.name) + " " + fallback->word + numbers).image;
        for (const char* word : {"sideways", "0.4"}) {
            SCOPED_TRACE(std::string(command.name) + " " + word + numbers);
            EXPECT_EQ(selectedMode(command, word), fallback);
            EXPECT_EQ(runLine(std::string(command.name) + " " + word + numbers).image, expected);
        }
    }
    EXPECT_GT(commandsWithModes, 0);
}

TEST(CommandShapes, OnlyTheRowsThatSaySoTakeALeadingSignAsAChange) {
    for (int32_t c = 0; c < kScriptCommandCount; ++c) {
        const ScriptCommand& command = kScriptCommands[c];
        if (command.shape.modeCount != 0 || command.shape.text != TextArgument::None) continue;
        SCOPED_TRACE(command.name);
        const char* value = command.shape.numbers[0].kind == NumberKind::Whole ? "20" : "0.5";
        std::string plain = command.name, withSign = command.name;
        for (int32_t i = 0; i < command.shape.numberCount; ++i) {
            plain += std::string(" ") + value;
            withSign += std::string(" +") + value;
        }
        const bool same = runLine(plain).image == runLine(withSign).image;
        EXPECT_EQ(same, !command.shape.leadingSignIsChange);
    }
}

TEST(CommandShapes, NameRowsTakeTheWholeRestAndPathRowsTheNextLine) {
    for (int32_t c = 0; c < kScriptCommandCount; ++c) {
        const ScriptCommand& command = kScriptCommands[c];
        SCOPED_TRACE(command.name);
        const std::string name = command.name;
        switch (command.shape.text) {
            case TextArgument::None:
                break;
            case TextArgument::ElementName: {
                const auto missing = eventsOf(runLine(name + " no such  name"), Kind::NameNotFound);
                ASSERT_EQ(missing.size(), 1u);
                EXPECT_EQ(missing[0].text, "no such  name");
                break;
            }
            case TextArgument::NewElementName: {
                // The next line is the path, never a command, whatever it says.
                const Outcome taken = runLine(name + " new one\nsize 80");
                const auto refused = eventsOf(taken, Kind::BitmapRefused);
                ASSERT_EQ(refused.size(), 1u);
                EXPECT_EQ(refused[0].text, "size 80");
                EXPECT_EQ(runLine("size 30").image, taken.image);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace flare
