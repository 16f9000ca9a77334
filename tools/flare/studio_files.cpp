/*
 * Decides which files a request may read or create, and moves their bytes. A read takes two calls
 * in order: resolveInsideFolder turns the name a script wrote into a real path, then
 * readServedFile opens that path and tests the type again on the descriptor. Writes end in
 * writeFileAtomically, and saveNewScript claims the name before that. The functions share no
 * state; on failure they return false with the reason in why.
 */
#include "studio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image_io.h"

namespace flaretool {

bool resolveInsideFolder(const std::string& folder, const std::string& named, std::string& resolved,
                         std::string& why) {
    if (named.empty()) {
        why = "the script names no path";
        return false;
    }
    // c_str() below ends at the first NUL, so realpath would see a shorter name than the one
    // given.
    if (named.find('\0') != std::string::npos) {
        why = "the path holds a NUL byte";
        return false;
    }
    const std::string candidate = named[0] == '/' ? named : folder + "/" + named;
    char real[PATH_MAX];
    if (!realpath(candidate.c_str(), real)) {
        why = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    const std::string path(real);
    // The closing slash keeps siblings out: with folder /w/art, the prefix /w/art/ refuses
    // /w/art2/x.bmp, which /w/art alone would let through. The root already ends in a slash, and
    // "//" would match no real path.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) {
        why =
            "outside the script's folder; the studio serves only files inside it "
            "(flare render still draws it)";
        return false;
    }
    struct stat info {};
    if (stat(real, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return false;
    }
    resolved = path;
    return true;
}

bool readServedFile(const std::string& path, std::string& bytes, std::string& why) {
    constexpr off_t kMaxServed = off_t{512} << 20;
    // Non-blocking, so that a pipe put in the file's place cannot hold the
    // server; the type is checked on what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // From here a failure clears ok instead of returning, so that control still reaches the close
    // at the end.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) why = "not a regular file";
    if (ok && info.st_size > kMaxServed) {
        ok = false;
        why = "larger than 512 MiB";
    }
    // Only what registerflare can take: another file in the folder (a key,
    // a document) is no business of the page's.
    char signature[2] = {};
    // pread leaves the file offset at 0, so the loop below still reads these two bytes as part of
    // the content.
    if (ok && (pread(fd, signature, 2, 0) != 2 || signature[0] != 'B' || signature[1] != 'M')) {
        ok = false;
        why = "not a BMP file; the studio serves only the BMP files a script can register";
    }
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // read may return less than asked, so done marks where the next call continues. After a
        // failure bytes keeps its full size with only part filled, so use it only when the result
        // is true.
        while (ok && done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    close(fd);
    return ok;
}

bool acceptableNewName(const std::string& name, std::string& why) {
    if (name.empty() || name.size() > 200) {
        why = "give the new script a name of 1 to 200 characters";
        return false;
    }
    if (name.find('/') != std::string::npos) {
        why =
            "give a plain file name, without a folder: the new script is saved in the "
            "folder flare studio was started in";
        return false;
    }
    if (name[0] == '.') {
        why = "a name starting with '.' is hidden or names a folder; choose another";
        return false;
    }
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
    // count as control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            why = "the name holds a control character";
            return false;
        }
    return true;
}

bool saveScript(const std::string& path, const std::vector<unsigned char>& text, std::string& why) {
    // The tool's writer: whole or not at all, through a symlink to its
    // target, keeping the mode of the file it replaces, refusing one the
    // user may not write.
    IoError error;
    if (!writeFileAtomically(path, text, error)) {
        why = error.message;
        return false;
    }
    return true;
}

bool saveNewScript(const std::string& path, const std::vector<unsigned char>& text,
                   std::string& why) {
    // Claim the name first, so that an existing file is never replaced.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno == EEXIST ? path + " already exists; choose another name"
                              : "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The empty file stays behind to hold the name; the writer then replaces it by path and keeps
    // its mode.
    close(fd);
    IoError error;
    if (!writeFileAtomically(path, text, error)) {
        // Give the name back, or a second try would be told that it already exists.
        unlink(path.c_str());
        why = error.message;
        return false;
    }
    return true;
}

}  // namespace flaretool
