// Files in and out. Inputs are regular files only (a device or a pipe would
// block or never end). Outputs are written whole or not at all: to a
// temporary file beside the target, then renamed over it. Temporaries carry
// the writing process's id in their name, are removed when the tool is
// interrupted, and a later run clears those whose process has gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_formats.h"

namespace flaretool {

// The folder part of a path ("" for a bare name, "/" for a file in the root).
std::string parentFolder(const std::string& path);

// Reads a whole regular file of at most maxBytes bytes; refuses an empty one.
bool readRegularFile(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>& bytes,
                     IoError& error);

// Refuses, with the reason, a path that is no readable regular file; what
// names it in messages ("script"), or is "".
bool checkRegularFile(const std::string& path, const std::string& what, IoError& error);

// The identity of an existing file, to compare outputs with inputs.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};
bool fileId(const std::string& path, FileId& id);

// The files a run reads: no output may be one of them.
class InputFiles {
  public:
    void add(const std::string& path, const std::string& role);
    // The role of the input that path is ("script", "picture", ...), or "".
    std::string roleOf(const std::string& path) const;

  private:
    std::vector<std::pair<FileId, std::string>> files;
};

// Where an output goes, found out before anything is written: a symlink is
// followed to its target, an existing file must be writable by the user and
// keeps its permissions.
struct OutputPlan {
    std::string path;    // as the user gave it
    std::string target;  // the file actually replaced or created
    bool exists = false;
    mode_t mode = 0;  // of the existing file
};
bool planOutput(const std::string& path, OutputPlan& plan, IoError& error);

// Creates every missing folder on the way to path, as mkdir -p would.
bool makeFolders(const std::string& path, IoError& error);

// A new temporary file beside target, created with O_EXCL and mode 0666
// (the umask applies), registered for removal on an interruption. Returns
// the open descriptor, or -1 with error filled.
int createTemporary(const std::string& target, std::string& temporary, IoError& error);
// Removes a temporary (when keep is false) and forgets it.
void dropTemporary(const std::string& temporary, bool keep = false);

// Writes bytes to plan.target through a temporary file and a rename. The
// replaced file's permissions are kept.
bool writeOutput(const OutputPlan& plan, const std::vector<unsigned char>& bytes, IoError& error);
// planOutput, then writeOutput: bytes to path, whole or not at all.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                         IoError& error);
// Moves a finished temporary over plan.target, with the permissions kept.
bool commitTemporary(const std::string& temporary, const OutputPlan& plan, IoError& error);

// Removes the temporaries in folder that earlier runs left behind when they
// were killed: those whose process no longer runs.
void clearLeftovers(const std::string& folder);

// From here on SIGINT, SIGTERM and SIGHUP remove every registered temporary,
// stop the registered child processes, and end the tool as the signal
// would. Called by each subcommand that writes files, before it starts any
// other thread (a subcommand that serves until stopped handles the signals
// itself).
void removeTemporariesOnInterrupt();
void registerChild(pid_t pid);
void forgetChild(pid_t pid);

}  // namespace flaretool
