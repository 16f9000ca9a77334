// The studio's access to files: which files a request may read, and the one
// file it may write.
#pragma once

#include <string>
#include <vector>

namespace flaretool {

// Resolves a path that a script names (as it wrote it) against the script's
// folder. The folder must already be a real path (no symlinks, no "..").
// Succeeds only for a regular file whose real path, after resolving "..",
// and symlinks, lies inside the folder. On failure, why says so in words fit
// for the page.
bool resolveInsideFolder(const std::string& folder, const std::string& named, std::string& resolved,
                         std::string& why);

// Reads a file that resolveInsideFolder accepted, as long as it is still a
// regular file and not a symlink (it may have changed since), no larger than
// the page can take, and a BMP file (it begins with "BM").
bool readServedFile(const std::string& path, std::string& bytes, std::string& why);

// Whether name is acceptable as the name of a new script in the working
// folder: a plain file name, no folder part, not hidden, printable.
bool acceptableNewName(const std::string& name, std::string& why);

// Writes the script's new text over path with the tool's atomic writer:
// whole or not at all, keeping the mode of the file it replaces. Refuses a
// file the user may not write.
bool saveScript(const std::string& path, const std::vector<unsigned char>& text, std::string& why);

// Creates the new script path (which must not exist yet) holding text.
bool saveNewScript(const std::string& path, const std::vector<unsigned char>& text,
                   std::string& why);

}  // namespace flaretool
