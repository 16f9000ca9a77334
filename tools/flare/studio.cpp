#include "studio.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "image_formats.h"
#include "image_io.h"
#include "studio_files.h"

extern char** environ;

namespace flaretool {
namespace {

// The largest request body taken: a script is a few kilobytes, and nothing
// else is ever sent to the server.
constexpr size_t kMaxBody = 1 << 20;

// The files a built page consists of; the studio refuses to start without
// them rather than serve a page that cannot render.
const char* const kPageFiles[] = {"index.html", "studio.js", "worker.js", "flare.wasm"};

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string selfFolder() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return parentFolder(self);
}

// The built page: beside an installed binary, else where the build of the
// source tree puts it.
bool findPage(std::string& folder) {
    const std::string candidates[] = {selfFolder() + "/../share/flare/studio", FLARE_STUDIO_DIR};
    for (const std::string& candidate : candidates) {
        bool complete = true;
        for (const char* file : kPageFiles) complete = complete && isFile(candidate + "/" + file);
        if (complete) {
            folder = realPath(candidate);
            return true;
        }
    }
    say(std::string("the studio page is not built: index.html, studio.js, worker.js and "
                    "flare.wasm are missing from ") +
        candidates[0] + " and " + candidates[1] +
        ". Build the WebAssembly module and the page first:\n"
        "  cmake --preset wasm && cmake --build --preset wasm\n"
        "  npm --prefix web/studio ci && npm --prefix web/studio run build");
    return false;
}

bool readFile(const std::string& path, std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A secret of `bytes` random bytes from the system's source, as hex.
bool randomHex(size_t bytes, std::string& hex) {
    std::vector<unsigned char> raw(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = getrandom(raw.data() + done, bytes - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned char b : raw) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return true;
}

// Compares in time that depends only on the lengths.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t extra = c < 0x80             ? 0
                             : (c & 0xe0) == 0xc0 ? 1
                             : (c & 0xf0) == 0xe0 ? 2
                             : (c & 0xf8) == 0xf0 ? 3
                                                  : s.size();
        if (extra >= s.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// A JSON string; a name that is not UTF-8 shows its other bytes as '?'.
std::string jsonString(const std::string& s) {
    const bool utf8 = validUtf8(s);
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else if (c >= 0x80 && !utf8) {
            out += '?';
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

const char* contentType(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "wasm") return "application/wasm";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "map" || ext == "json") return "application/json";
    return "application/octet-stream";
}

// The entity tag of a script's bytes: 64-bit FNV-1a, which tells two
// versions of one file apart (it guards against a lost edit, not an attack).
std::string entityTag(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The plain names of the scripts (*.flare, not hidden) in a folder, sorted.
std::vector<std::string> scriptsIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && endsWith(name, ".flare") && validUtf8(name) &&
            isFile(folder + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string jsonList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const std::string& name : names) out += (out.size() > 1 ? "," : "") + jsonString(name);
    return out + "]";
}

// The value of one cookie in a Cookie header, or empty.
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        const size_t end = std::min(header.find(';', at), header.size());
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// Writes a page, readable by the user alone in a private folder, that sends
// the browser on to the studio's address; the token thus never stands in the
// arguments of another process.
class Launcher {
  public:
    ~Launcher() {
        if (!file_.empty()) unlink(file_.c_str());
        if (!folder_.empty()) rmdir(folder_.c_str());
    }

    void open(const std::string& url) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flare-studio-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            say("cannot create a private folder to open the browser: " +
                std::string(std::strerror(errno)) + "; open the address above yourself");
            return;
        }
        folder_ = pattern;
        const std::string file = folder_ + "/open.html";
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            say("cannot write " + file + ": " + std::strerror(errno) +
                "; open the address above yourself");
            return;
        }
        file_ = file;
        const std::string page =
            "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" "
            "content=\"no-referrer\">"
            "<meta http-equiv=\"refresh\" content=\"0; url=" +
            url +
            "\"><title>flare studio</title>"
            "<a href=\"" +
            url + "\">Open flare studio</a>\n";
        const bool written =
            ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        close(fd);
        if (!written) {
            say("cannot write " + file + "; open the address above yourself");
            return;
        }
        std::string opener = "xdg-open";
        std::vector<char*> argv = {opener.data(), file_.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            say("cannot run xdg-open to show the page; open the address above yourself");
            return;
        }
        // The opener hands the page to the browser and ends; reap it.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

  private:
    std::string folder_, file_;
};

struct Session {
    std::mutex mutex;
    std::string scriptPath;   // real path of the script named on the command line, or empty
    std::string folder;       // real path of the folder scripts and bitmaps are taken from
    std::string name;         // the script the page opens first
    std::string exampleText;  // the bundled example, when there is no script file
    std::string examples;     // the bundled examples' folder
    std::string imageName;
    int32_t width = 0, height = 0;
    std::string rgba;  // the picture as the tool decodes it, 4 bytes a pixel
};

// Where a script the page names lives: the command line's script under its
// own name, any other a plain `.flare` name in the script's folder, which
// must not lead out of it. Empty path, and why, when it may not be used.
std::string scriptPathFor(const Session& session, const std::string& name, bool mustExist,
                          std::string& why) {
    if (!session.scriptPath.empty() && name == session.name) return session.scriptPath;
    if (!acceptableNewName(name, why)) return "";
    if (!endsWith(name, ".flare") || name.size() == 6) {
        why = "a script's name must end in .flare, as " + name + " does not";
        return "";
    }
    const std::string path = session.folder + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (mustExist) why = name + ": no such script";
        return mustExist ? "" : path;
    }
    std::string resolved;
    if (!resolveInsideFolder(session.folder, name, resolved, why)) {
        why = name + ": " + why;
        return "";
    }
    return resolved;
}

// The picture in the page's layout: RGBA, with alpha 255 where the source has
// none. A 16-bit source is rendered at 8 bits, as the tool renders it.
std::string toRgba(const Image& image) {
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::string rgba(pixels * 4, '\0');
    for (size_t i = 0; i < pixels; ++i) {
        rgba[4 * i + 0] = static_cast<char>(image.bgr[3 * i + 2]);
        rgba[4 * i + 1] = static_cast<char>(image.bgr[3 * i + 1]);
        rgba[4 * i + 2] = static_cast<char>(image.bgr[3 * i + 0]);
        unsigned char a = 255;
        if (!image.alpha.empty()) a = image.alpha[i];
        if (!image.alpha16.empty()) a = static_cast<unsigned char>(image.alpha16[i] >> 8);
        rgba[4 * i + 3] = static_cast<char>(a);
    }
    return rgba;
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content("flare studio: " + why + "\n", "text/plain; charset=utf-8");
}

int serve(Session& session, const std::string& page, const StudioArgs& args) {
    std::string token, cookie;
    if (!randomHex(32, token) || !randomHex(32, cookie)) {
        say("cannot read the system's random source: " + std::string(std::strerror(errno)));
        return kFailed;
    }

    httplib::Server server;
    server.set_payload_max_length(kMaxBody);
    // Short, so that stopping the server does not wait long on idle connections.
    server.set_keep_alive_timeout(1);
    server.set_default_headers({
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        // Cross-origin isolated: no other site's window can hold a reference
        // to the page, and the worker's clock is fine enough for the times
        // per render the page shows.
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Embedder-Policy", "require-corp"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
         "'unsafe-inline'; img-src 'self' blob: data:; connect-src 'self'; worker-src 'self'; "
         "frame-ancestors 'none'; form-action 'none'; base-uri 'none'"},
    });

    int port = args.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            say("cannot listen on 127.0.0.1: " + std::string(std::strerror(errno)));
            return kFailed;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        say("cannot listen on 127.0.0.1:" + std::to_string(port) +
            " (is another program using the port?)");
        return kFailed;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string origin = "http://" + host;
    const std::string cookieName = "flare_studio_" + std::to_string(port);

    // Every request must name this address (a page elsewhere cannot reach
    // the server through a name of its own that resolves to loopback) and
    // carry the token or the cookie it was traded for.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") != host) {
            refuse(res, 403, "refused: the request is not addressed to " + host);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library caps only bodies that state their length: a chunked
        // body is refused before it is read, a long one by its length.
        if (req.has_header("Transfer-Encoding")) {
            refuse(res, 411, "refused: a request body must state its length");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.get_header_value<uint64_t>("Content-Length") > kMaxBody) {
            refuse(res, 413,
                   "refused: the request body is larger than " + std::to_string(kMaxBody >> 10) +
                       " KB");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin) {
            refuse(res, 403, "refused: the request comes from another site");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_param("token")) {
            if (!sameSecret(req.get_param_value("token"), token)) {
                refuse(res, 403, "refused: wrong token; use the address flare studio printed");
                return httplib::Server::HandlerResponse::Handled;
            }
            res.set_header("Set-Cookie",
                           cookieName + "=" + cookie + "; HttpOnly; SameSite=Strict; Path=/");
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (!sameSecret(cookieValue(req.get_header_value("Cookie"), cookieName), cookie)) {
            refuse(res, 403, "refused: no token; use the address flare studio printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const auto servePageFile = [&page](const std::string& name, httplib::Response& res) {
        std::string bytes;
        if (name.empty() || name[0] == '.' || !isFile(page + "/" + name) ||
            !readFile(page + "/" + name, bytes)) {
            refuse(res, 404, "no such page file");
            return;
        }
        res.set_content(bytes, contentType(name));
    };
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        servePageFile("index.html", res);
    });
    server.Get(R"(/([A-Za-z0-9_-][A-Za-z0-9._-]*))",
               [&](const httplib::Request& req, httplib::Response& res) {
                   servePageFile(req.matches[1], res);
               });

    server.Get("/api/session", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(session.mutex);
        res.set_content(
            "{\"script\":" +
                (session.scriptPath.empty() ? std::string("null") : jsonString(session.name)) +
                ",\"name\":" + jsonString(session.name) + ",\"image\":" +
                jsonString(session.imageName) + ",\"width\":" + std::to_string(session.width) +
                ",\"height\":" + std::to_string(session.height) + "}",
            "application/json");
    });
    // A script by name (default: the one the page opens first), with the
    // entity tag that a save over it must send back in If-Match.
    server.Get("/api/script", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(session.mutex);
        const std::string name = req.has_param("name") ? req.get_param_value("name") : session.name;
        if (session.scriptPath.empty() && name == session.name) {
            res.set_content(session.exampleText, "text/plain; charset=utf-8");
            return;
        }
        std::string why, text;
        const std::string path = scriptPathFor(session, name, true, why);
        if (path.empty()) {
            refuse(res, path.empty() && why.find("no such") != std::string::npos ? 404 : 403, why);
            return;
        }
        if (!readFile(path, text)) {
            refuse(res, 500, "cannot read " + name + ": " + std::strerror(errno));
            return;
        }
        res.set_header("ETag", entityTag(text));
        res.set_content(text, "text/plain; charset=utf-8");
    });
    // What the page may open: the scripts beside the first one, and the
    // bundled examples.
    server.Get("/api/scripts", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(session.mutex);
        std::vector<std::string> beside = scriptsIn(session.folder);
        if (!session.scriptPath.empty() &&
            std::find(beside.begin(), beside.end(), session.name) == beside.end())
            beside.insert(beside.begin(), session.name);
        res.set_content("{\"beside\":" + jsonList(beside) +
                            ",\"examples\":" + jsonList(scriptsIn(session.examples)) + "}",
                        "application/json");
    });
    server.Get("/api/example", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        const std::vector<std::string> examples = scriptsIn(session.examples);
        std::string text;
        if (std::find(examples.begin(), examples.end(), name) == examples.end() ||
            !readFile(session.examples + "/" + name, text)) {
            refuse(res, 404, name + ": no such bundled example");
            return;
        }
        res.set_content(text, "text/plain; charset=utf-8");
    });
    server.Get("/api/image", [&](const httplib::Request&, httplib::Response& res) {
        // Read-only after start: no lock needed.
        res.set_header("X-Image-Width", std::to_string(session.width));
        res.set_header("X-Image-Height", std::to_string(session.height));
        res.set_content(session.rgba, "application/octet-stream");
    });
    // A bitmap a script names, by the path it wrote (percent-escaped): from
    // the script's folder, or from the examples' for a bundled example.
    const auto serveBitmap = [](const std::string& folder, const std::string& named,
                                httplib::Response& res) {
        std::string resolved, why, bytes;
        if (!resolveInsideFolder(folder, named, resolved, why)) {
            refuse(res, 403, named + ": " + why);
            return;
        }
        if (!readServedFile(resolved, bytes, why)) {
            refuse(res, 403, named + ": " + why);
            return;
        }
        res.set_content(bytes, "application/octet-stream");
    };
    server.Get(R"(/files/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            folder = session.folder;
        }
        serveBitmap(folder, req.matches[1], res);
    });
    server.Get(R"(/example-files/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        // Without the examples' folder, nothing: an empty folder would be the root.
        if (session.examples.empty()) {
            refuse(res, 404, "the bundled examples are not installed");
            return;
        }
        serveBitmap(session.examples, req.matches[1], res);
    });

    // Saving changes a file, so besides the cookie it wants the token in a
    // header (which no form or link of another page can send) and this origin.
    // Each save names its file and says which version of it the page holds:
    // If-Match with the tag the page read (or *, any version: overwrite), or
    // If-None-Match: * for a new file. A file changed since gives 412, and
    // the page asks the author what to do; nothing is ever replaced unseen.
    server.Post("/api/save", [&](const httplib::Request& req, httplib::Response& res) {
        if (!sameSecret(req.get_header_value("X-Flare-Token"), token) ||
            req.get_header_value("Origin") != origin) {
            refuse(res, 403, "refused: saving needs the page's token and origin");
            return;
        }
        const std::vector<unsigned char> text(req.body.begin(), req.body.end());
        std::lock_guard<std::mutex> lock(session.mutex);
        const std::string name = req.has_param("name") ? req.get_param_value("name") : session.name;
        const std::string ifMatch = req.get_header_value("If-Match");
        const bool create = req.get_header_value("If-None-Match") == "*";
        if (ifMatch.empty() && !create) {
            refuse(res, 428,
                   "a save must say which version of " + name +
                       " it replaces (If-Match) or that it creates it (If-None-Match: *)");
            return;
        }
        std::string why;
        const std::string path = scriptPathFor(session, name, false, why);
        if (path.empty()) {
            refuse(res, 400, why);
            return;
        }
        std::string onDisk;
        const bool exists = readFile(path, onDisk);
        if (create && exists) {
            refuse(res, 412, name + " already exists; choose another name, or overwrite it");
            return;
        }
        if (!create && (!exists || (ifMatch != "*" && ifMatch != entityTag(onDisk)))) {
            refuse(res, 412,
                   exists ? name + " changed on disk since this page read it"
                          : name + " is no longer on disk");
            return;
        }
        if (create ? !saveNewScript(path, text, why) : !saveScript(path, text, why)) {
            refuse(res, 409, why);
            return;
        }
        std::fprintf(stderr, "flare studio: saved %s\n", path.c_str());
        const std::string tag = entityTag(std::string(text.begin(), text.end()));
        res.set_header("ETag", tag);
        res.set_content("{\"saved\":" + jsonString(name) + ",\"etag\":" + jsonString(tag) + "}",
                        "application/json");
    });

    // SIGINT and SIGTERM stop the server; a thread of its own waits for them,
    // so the handlers of the server's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread stopper([&server, stopSignals] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        server.stop();
    });

    const std::string url = origin + "/?token=" + token;
    std::printf("flare studio: %s\n", url.c_str());
    std::fflush(stdout);
    Launcher launcher;
    if (!args.noOpen) launcher.open(url);
    const bool served = server.listen_after_bind();
    // Stopped by a signal, or failed: wake the stopper if it still waits.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    if (!served) say("the server stopped: " + std::string(std::strerror(errno)));
    return served ? kOk : kFailed;
}

}  // namespace

CLI::App* addStudioCommand(CLI::App& app, StudioArgs& args) {
    auto* cmd = app.add_subcommand(
        "studio",
        "Edit a script in the browser and move the light, with a live picture drawn by "
        "the library itself. Serves on 127.0.0.1 only; saving writes the script alone.");
    cmd->add_option("SCRIPT", args.script,
                    "flare script to edit (default: a copy of the bundled classic.flare, saved "
                    "only under a new name)");
    cmd->add_option("IMAGE", args.image, "picture to draw on (default: the bundled background)");
    cmd->add_option("--port", args.port, "port on 127.0.0.1 (default: any free port)")
        ->check(CLI::Range(1, 65535));
    cmd->add_flag("--no-open", args.noOpen, "print the address but do not open a browser");
    return cmd;
}

int runStudio(const StudioArgs& args) {
    Session session;
    const std::string examples = examplesFolder();
    session.examples = realPath(examples);
    if (args.script.empty()) {
        if (!readFile(examples + "/classic.flare", session.exampleText)) {
            say("cannot read the bundled example " + examples + "/classic.flare");
            return kFailed;
        }
        session.name = "classic.flare";
        session.folder = realPath(".");
    } else {
        requireScript(args.script, args.image.empty()
                                       ? "; to draw the bundled flare on it, type: flare studio " +
                                             examples + "/classic.flare " + args.script
                                       : "; the script comes first, then the picture");
        session.scriptPath = realPath(args.script);
        session.name = baseName(args.script);
        session.folder = parentFolder(session.scriptPath);
    }
    if (session.folder.empty()) {
        say("cannot resolve the working folder: " + std::string(std::strerror(errno)));
        return kFailed;
    }
    // After the script: a mistake on the command line is named before a
    // missing build.
    std::string page;
    if (!findPage(page)) return kFailed;

    const std::string input = args.image.empty() ? examples + "/background.png" : args.image;
    Image image;
    IoError error;
    if (!readImage(input, image, error)) {
        say(error.message);
        return kFailed;
    }
    session.imageName = baseName(input);
    session.width = image.width;
    session.height = image.height;
    session.rgba = toRgba(image);
    return serve(session, page, args);
}

}  // namespace flaretool
