// Hostile inputs for DoFlare, as a table that one runner executes natively
// against libflare.so and another under Wine against flare.dll.
//
// Every step of every case must return its expected code (0, or 1 where the
// arguments are refused), write no byte outside the image (the image sits
// between guard bytes in a larger buffer) and, where the case says so, leave
// the image unchanged or change it. After the last step a probe call must
// draw exactly what it drew in a freshly loaded library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/shared_library.h"

namespace hostile {

enum class Effect { Any, Unchanged, Changed };

// How the step's arguments are passed.
enum class Arguments {
    Normal,         // params point at the step's script and image
    NullImage,      // image is null
    NullParams,     // params is null
    NullPath,       // params->scriptPath is null
    MissingScript,  // the script path names no file
    FolderScript,   // the script path names a folder
    DeviceScript,   // the script path names a device that never ends (kEndlessDevice)
};

// A device that reads without end: /dev/zero, and under Wine the same device
// through the drive that maps the Unix root.
#ifdef _WIN32
inline constexpr const char* kEndlessDevice = "Z:\\dev\\zero";
#else
inline constexpr const char* kEndlessDevice = "/dev/zero";
#endif

struct Step {
    std::string script;
    int32_t width = 64;
    int32_t height = 48;
    float lightX = 0.3f;
    float lightY = 0.4f;
    int32_t calls = 1;  // DoFlare calls in a row with the same arguments
    Arguments arguments = Arguments::Normal;
    int32_t expectedReturn = 0;
    Effect effect = Effect::Any;
};

struct File {
    std::string name;  // relative to the working folder
    std::string bytes;
};

struct Case {
    std::string name;
    std::vector<File> files;
    std::vector<Step> steps;
};

std::vector<Case> hostileCases();

struct Outcome {
    bool passed = true;
    std::string failures;  // one line per failed check
    double seconds = 0;
};

// Runs one case in the working folder (files are written there) against a
// freshly loaded library, and unloads it afterwards.
Outcome runCase(const Case& testCase, flare_test::SharedLibrary& library,
                const std::string& folder);

}  // namespace hostile
