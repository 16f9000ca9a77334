// flarescript._native: the library's call on NumPy-style buffers.
//
// The pure-Python layer (flarescript/__init__.py) checks and converts the
// caller's arguments; this layer checks the buffers again, so that no call
// can make the library read or write outside them, then renders with the GIL
// released. Pixels are handed to the library as it wants them (24-bit BGR,
// rows back to back): a contiguous three-channel BGR target is painted where
// it lies, a three-channel RGB one is turned to BGR in the target and back,
// and four-channel pixels go through one BGR copy each way.
#include <flare/flare.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entry/banded_call.h"
#include "entry/element_cache.h"
#include "entry/flare_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/numbers.h"
#include "script/run_flare_script.h"
#include "script/script_observer.h"
#include "script/text.h"
#include "script_check.h"
#include "util/limits.h"

namespace py = pybind11;

namespace {

constexpr int32_t kListCapacity = flare::kListCapacity;

// An element list that outlives single renders, as a loaded library's does.
// Renders on one list take turns; renders on different lists run in parallel.
class ElementList {
  public:
    ElementList() : list(kListCapacity) {}

    // The names in order of registration, as the script wrote them.
    py::list names() {
        std::vector<std::string> copied;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> hold(mutex);
            copied.reserve(static_cast<std::size_t>(list.getCount()));
            for (int32_t i = 0; i < list.getCount(); ++i) copied.emplace_back(list.nameAt(i));
        }
        py::list result;
        for (const std::string& name : copied) result.append(py::bytes(name));
        return result;
    }

    flare::MasterFlareList list;
    std::mutex mutex;
};

// One pixel layout the module accepts: height x width x channels bytes, rows
// back to back.
struct Pixels {
    unsigned char* data = nullptr;
    int32_t height = 0;
    int32_t width = 0;
    std::size_t channels = 0;
    std::size_t count() const {
        return static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    }
};

Pixels pixelsOf(const py::buffer_info& info, const char* what) {
    if (info.itemsize != 1 || (info.format != "B" && info.format != "c"))
        throw py::type_error(std::string(what) + " must hold uint8 values");
    if (info.ndim != 3 || (info.shape[2] != 3 && info.shape[2] != 4))
        throw py::value_error(std::string(what) + " must have shape (H, W, 3) or (H, W, 4)");
    const py::ssize_t h = info.shape[0];
    const py::ssize_t w = info.shape[1];
    const py::ssize_t c = info.shape[2];
    if (h > INT32_MAX || w > INT32_MAX)
        throw py::value_error(std::string(what) + " is larger than 2147483647 pixels on a side");
    // Strides of axes of length 1 do not matter.
    const bool contiguous = info.strides[2] == 1 && (w <= 1 || info.strides[1] == c) &&
                            (h <= 1 || info.strides[0] == w * c);
    if (!contiguous) throw py::value_error(std::string(what) + " must be C-contiguous");
    Pixels p;
    p.data = static_cast<unsigned char*>(info.ptr);
    p.height = static_cast<int32_t>(h);
    p.width = static_cast<int32_t>(w);
    p.channels = static_cast<std::size_t>(c);
    return p;
}

// Bitmaps served from memory: the path as the script wrote it, to its bytes.
// The bytes objects are kept alive by the caller's mapping for the call.
struct BitmapFiles {
    std::vector<py::object> held;  // the bytes objects, alive until the call returns
    std::unordered_map<std::string, std::pair<const unsigned char*, std::size_t>> entries;

    static bool lookup(void* context, const char* path, const unsigned char** bytes,
                       std::size_t* length) {
        const auto* files = static_cast<const BitmapFiles*>(context);
        const auto found = files->entries.find(path);
        if (found == files->entries.end()) return false;
        *bytes = found->second.first;
        *length = found->second.second;
        return true;
    }

    void serve(flare::ScriptOptions& options) const {
        if (entries.empty()) return;
        options.bitmapLookup = &BitmapFiles::lookup;
        options.bitmapContext = const_cast<BitmapFiles*>(this);
    }
};

BitmapFiles bitmapFilesOf(const std::optional<py::dict>& files) {
    BitmapFiles result;
    if (!files) return result;
    for (const auto& item : *files) {
        if (!PyBytes_Check(item.first.ptr()) || !PyBytes_Check(item.second.ptr()))
            throw py::type_error("files must map bytes paths to bytes");
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(item.second.ptr(), &data, &length) != 0)
            throw py::error_already_set();
        result.held.push_back(py::reinterpret_borrow<py::object>(item.second));
        result.entries[item.first.cast<std::string>()] = {
            reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(length)};
    }
    return result;
}

// Copies each pixel's three colour channels into BGR order at bgr (three
// bytes a pixel), which may be from's own pixels.
void toBgr(const Pixels& from, bool rgb, unsigned char* bgr) {
    const std::size_t n = from.count();
    const std::size_t c = from.channels;
    const unsigned char* s = from.data;
    const std::size_t b = rgb ? 2 : 0;  // where blue and red are
    const std::size_t r = rgb ? 0 : 2;
    for (std::size_t i = 0; i < n; ++i, s += c, bgr += 3) {
        const unsigned char blue = s[b], green = s[1], red = s[r];
        bgr[0] = blue;
        bgr[1] = green;
        bgr[2] = red;
    }
}

// Writes BGR pixels (which may be to's own) in to's order; a fourth channel
// is copied from alphaFrom (null when it is already in place).
void fromBgr(const unsigned char* bgr, bool rgb, const Pixels& to, const unsigned char* alphaFrom) {
    const std::size_t n = to.count();
    const std::size_t c = to.channels;
    unsigned char* d = to.data;
    const std::size_t b = rgb ? 2 : 0;  // where blue and red go
    const std::size_t r = rgb ? 0 : 2;
    for (std::size_t i = 0; i < n; ++i, d += c, bgr += 3) {
        const unsigned char blue = bgr[0], green = bgr[1], red = bgr[2];
        d[b] = blue;
        d[1] = green;
        d[r] = red;
    }
    if (c == 4 && alphaFrom != nullptr) {
        d = to.data;
        for (std::size_t i = 0; i < n; ++i, d += 4, alphaFrom += 4) d[3] = alphaFrom[3];
    }
}

// A fresh list, as a new library's first call has it: the built-ins, whose
// maps are shared by every fresh list of the process, and nothing else.
std::unique_ptr<flare::MasterFlareList> freshList() {
    auto list = std::make_unique<flare::MasterFlareList>(kListCapacity);
    // When they cannot be shared, the call builds its own.
    flare::ElementCache::addBuiltIns(*list);
    return list;
}

// Runs the bands of a banded draw on threads started for the call, the
// calling thread taking its share.
struct CallThreads {
    int32_t threads;

    static void run(void* context, int32_t bands, flare::BandJob job, void* jobContext) {
        const int32_t wanted = static_cast<const CallThreads*>(context)->threads;
        std::atomic<int32_t> next{0};
        auto work = [&] {
            for (int32_t band = next++; band < bands; band = next++) job(jobContext, band);
        };
        std::vector<std::thread> helpers;
        const int32_t extra = std::min(wanted, bands) - 1;
        for (int32_t i = 0; i < extra; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // the threads started so far and this one share the bands
            }
        }
        work();
        for (std::thread& helper : helpers) helper.join();
    }
};

// Draws each element twice: onto the image, and onto a layer of black, so
// that one run gives a render and its flare alone, each with the bytes of a
// run of its own.
void drawOnBoth(void* layer, const flare::Flare& element, unsigned char* image, int32_t x,
                int32_t y, int32_t width, int32_t height) {
    element.draw(image, x, y, width, height);
    element.draw(static_cast<unsigned char*>(layer), x, y, width, height);
}

// Counts the registrations a full list refused.
class RefusalCounter final : public flare::ScriptObserver {
  public:
    void onEvent(const flare::ScriptEvent& event) override {
        if (event.kind == flare::ScriptEventKind::ListFull ||
            event.kind == flare::ScriptEventKind::BudgetExceeded)
            ++refused;
    }
    int32_t refused = 0;
};

// Paints target (which may be source itself) with the script: source's
// pixels, flared, in target's layout. Three-channel targets are painted
// where they lie (an RGB one turned to BGR and back); four-channel pixels go
// through a BGR copy.
// The library's render of from's pixels into to's (which may be the same),
// with the options set; runs without the GIL.
void paint(const Pixels& from, const Pixels& to, bool rgb, const FlareParams& params,
           const flare::ScriptOptions& options, ElementList* shared, int32_t threads,
           bool withLayer) {
    const bool inTarget = from.channels == 3;
    std::vector<unsigned char> bgr;
    unsigned char* image;
    if (inTarget) {
        if (rgb)
            toBgr(from, true, to.data);
        else if (to.data != from.data)
            std::memcpy(to.data, from.data, from.count() * 3);
        image = to.data;
    } else {
        bgr.resize(from.count() * 3);
        toBgr(from, rgb, bgr.data());
        image = bgr.data();
    }
    // The library refuses a null image, which an empty buffer may have.
    unsigned char none = 0;
    if (image == nullptr) image = &none;

    CallThreads callThreads{threads < 1 ? 1 : threads};
    flare::BandRunner runner;
    runner.run = &CallThreads::run;
    runner.context = &callThreads;
    runner.threads = callThreads.threads;
    auto call = [&](flare::MasterFlareList& list) {
        if (runner.threads > 1 && !withLayer)
            flare::bandedFlareCall(list, &params, image, runner, 0, &options);
        else
            flare::flareCall(list, &params, image, &options);
    };
    if (shared != nullptr) {
        std::lock_guard<std::mutex> hold(shared->mutex);
        call(shared->list);
    } else {
        std::unique_ptr<flare::MasterFlareList> list = freshList();
        call(*list);
    }
    if (!inTarget)
        fromBgr(bgr.data(), rgb, to, to.data == from.data ? nullptr : from.data);
    else if (rgb)
        fromBgr(to.data, true, to, nullptr);
}

int32_t render(const py::buffer& source, const py::buffer& target, bool rgb,
               const std::string& script, const std::optional<std::string>& baseFolder,
               float lightX, float lightY, ElementList* shared,
               const std::optional<py::dict>& files, bool cached, int32_t threads,
               const std::optional<py::buffer>& layerBuffer) {
    const py::buffer_info sourceInfo = source.request();
    const py::buffer_info targetInfo = target.request(true);
    const Pixels from = pixelsOf(sourceInfo, "image");
    const Pixels to = pixelsOf(targetInfo, "out");
    if (from.height != to.height || from.width != to.width || from.channels != to.channels)
        throw py::value_error("out must have the image's shape");
    if (script.find('\0') != std::string::npos)
        throw py::value_error("the script path contains a NUL byte");
    const BitmapFiles served = bitmapFilesOf(files);
    // The flare alone, drawn in the same run: BGR, the image's size, black.
    unsigned char* layer = nullptr;
    std::optional<py::buffer_info> layerInfo;
    if (layerBuffer) {
        layerInfo.emplace(layerBuffer->request(true));
        const Pixels l = pixelsOf(*layerInfo, "layer");
        if (l.height != from.height || l.width != from.width || l.channels != 3)
            throw py::value_error("layer must have the image's height and width and 3 channels");
        layer = l.data;
    }

    flare::ScriptOptions options;
    options.baseFolder = baseFolder ? baseFolder->c_str() : nullptr;
    served.serve(options);
    RefusalCounter refusals;
    if (shared != nullptr) options.observer = &refusals;
    if (layer != nullptr) {
        options.drawHook = &drawOnBoth;
        options.drawContext = layer;
    }
    flare::ElementCache* cache = cached ? flare::ElementCache::shared() : nullptr;
    if (cache != nullptr) options.bitmapStore = cache->store();
    const FlareParams params{script.c_str(), from.width, from.height, lightX, lightY};
    py::gil_scoped_release released;
    paint(from, to, rgb, params, options, shared, threads, layer != nullptr);
    return refusals.refused;
}

// Renders many images, each with a script given as its text, on threads of
// its own with the GIL released once: each thread writes its item's text to
// a memory file of its own, which the library reads as its script. Every
// item is painted as render() paints it on a fresh list with one thread.
void renderTexts(const py::list& items, int32_t threads) {
    struct Item {
        py::buffer_info sourceInfo;
        py::buffer_info targetInfo;
        Pixels from;
        Pixels to;
        bool rgb;
        std::string text;
        std::optional<std::string> folder;
        float lightX;
        float lightY;
        BitmapFiles files;
    };
    std::vector<Item> prepared;
    prepared.reserve(items.size());
    for (const py::handle& handle : items) {
        const py::tuple item = py::reinterpret_borrow<py::tuple>(handle);
        if (item.size() != 8)
            throw py::value_error("each item is (source, target, rgb, text, folder, x, y, files)");
        Item p;
        p.sourceInfo = item[0].cast<py::buffer>().request();
        p.targetInfo = item[1].cast<py::buffer>().request(true);
        p.from = pixelsOf(p.sourceInfo, "image");
        p.to = pixelsOf(p.targetInfo, "out");
        if (p.from.height != p.to.height || p.from.width != p.to.width ||
            p.from.channels != p.to.channels)
            throw py::value_error("out must have the image's shape");
        p.rgb = item[2].cast<bool>();
        p.text = item[3].cast<std::string>();
        if (!item[4].is_none()) p.folder = item[4].cast<std::string>();
        p.lightX = item[5].cast<float>();
        p.lightY = item[6].cast<float>();
        p.files =
            bitmapFilesOf(item[7].is_none() ? std::optional<py::dict>()
                                            : std::optional<py::dict>(item[7].cast<py::dict>()));
        prepared.push_back(std::move(p));
    }
    flare::ElementCache* cache = flare::ElementCache::shared();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // A thread without a memory file leaves the items to the others.
        const int fd = static_cast<int>(::memfd_create("flarescript-batch", MFD_CLOEXEC));
        if (fd < 0) return;
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        for (std::size_t i = next++; i < prepared.size(); i = next++) {
            const Item& item = prepared[i];
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, item.text.data(), item.text.size(), 0) !=
                                               static_cast<ssize_t>(item.text.size())) {
                failed = true;
                break;
            }
            flare::ScriptOptions options;
            options.baseFolder = item.folder ? item.folder->c_str() : nullptr;
            item.files.serve(options);
            if (cache != nullptr) options.bitmapStore = cache->store();
            const FlareParams params{path.c_str(), item.from.width, item.from.height, item.lightX,
                                     item.lightY};
            paint(item.from, item.to, item.rgb, params, options, nullptr, 1, false);
        }
        ::close(fd);
    };
    {
        py::gil_scoped_release released;
        const std::size_t wanted = std::min<std::size_t>(
            static_cast<std::size_t>(threads < 1 ? 1 : threads), prepared.size());
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
        for (std::thread& helper : helpers) helper.join();
    }
    if (failed || (next.load() < prepared.size()))
        throw std::runtime_error("could not hold a script in a memory file");
}

// What the interpreter makes of a script, for rewriting it: the lines it ran
// as setbrightness, color and setlightlocation commands, whether a line was
// split into pieces, and every registerflare path as the script wrote it.
class LineRecorder final : public flare::ScriptObserver {
  public:
    void onEvent(const flare::ScriptEvent& e) override {
        if (e.kind == flare::ScriptEventKind::LineSplit) split = true;
        const std::string command = e.command != nullptr ? e.command : "";
        if ((command == "setbrightness" || command == "color" || command == "setlightlocation") &&
            (lines.empty() || lines.back().first != e.line))
            lines.emplace_back(e.line, command);
    }
    std::vector<std::pair<int32_t, std::string>> lines;
    bool split = false;
};

py::dict inspect(const std::string& script, const std::optional<std::string>& baseFolder,
                 const std::optional<py::dict>& files) {
    if (script.find('\0') != std::string::npos)
        throw py::value_error("the script path contains a NUL byte");
    const BitmapFiles served = bitmapFilesOf(files);
    flare::ScriptOptions options;
    options.baseFolder = baseFolder ? baseFolder->c_str() : nullptr;
    served.serve(options);
    LineRecorder recorder;
    options.observer = &recorder;
    flarecheck::CheckReport report;
    {
        py::gil_scoped_release released;
        report = flarecheck::checkScript(script.c_str(), options);
        std::unique_ptr<flare::MasterFlareList> list = freshList();
        unsigned char pixel[3] = {0, 0, 0};
        const FlareParams params{script.c_str(), 1, 1, 0.5f, 0.5f};
        flare::flareCall(*list, &params, pixel, &options);
    }
    py::dict result;
    py::list lines;
    for (const auto& line : recorder.lines) lines.append(py::make_tuple(line.first, line.second));
    result["lines"] = lines;
    result["split"] = recorder.split;
    py::list bitmaps;
    for (const std::string& path : report.bitmaps) bitmaps.append(py::bytes(path));
    result["bitmaps"] = bitmaps;
    return result;
}

// One script line as the interpreter reads it: its command word (trimmed,
// lowercased), whether its argument starts with a sign (a relative
// setbrightness), and the numbers the core's reader takes from it (up to
// count), as 32-bit floats.
py::tuple scanLine(const py::bytes& text, int count) {
    std::string line = text;
    if (line.size() > flare::kLinePieceBytes || line.find('\0') != std::string::npos)
        throw py::value_error("not a line the interpreter reads whole");
    count = std::max(0, std::min(count, 3));
    flare::trimLine(line.data());
    flare::lowercaseLine(line.data());
    char* command = nullptr;
    char* argument = nullptr;
    flare::splitWord(line.data(), &command, &argument);
    float values[3] = {0, 0, 0};
    float* fields[] = {&values[0], &values[1], &values[2]};
    const int read = count == 0 ? 0 : flare::scanFloats(argument, fields, count);
    py::list numbers;
    for (int i = 0; i < read; ++i) numbers.append(values[i]);
    const bool sign = argument[0] == '-' || argument[0] == '+';
    return py::make_tuple(std::string(command), sign, numbers);
}

// The script's diagnostics, as `flare check` prints them: (line, message).
py::list check(const std::string& script, const std::optional<std::string>& baseFolder,
               const std::optional<py::dict>& files) {
    if (script.find('\0') != std::string::npos)
        throw py::value_error("the script path contains a NUL byte");
    const BitmapFiles served = bitmapFilesOf(files);
    flare::ScriptOptions options;
    options.baseFolder = baseFolder ? baseFolder->c_str() : nullptr;
    served.serve(options);
    flarecheck::CheckReport report;
    {
        py::gil_scoped_release released;
        report = flarecheck::checkScript(script.c_str(), options);
    }
    py::list result;
    for (const flarecheck::Diagnostic& d : report.diagnostics) {
        // Messages quote the script's own bytes, which need not be UTF-8.
        PyObject* message = PyUnicode_DecodeUTF8(
            d.message.data(), static_cast<Py_ssize_t>(d.message.size()), "backslashreplace");
        if (message == nullptr) throw py::error_already_set();
        result.append(py::make_tuple(d.line, py::reinterpret_steal<py::str>(message)));
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The flare library's call on image buffers; use the flarescript package.";
    m.attr("VERSION") = FLARE_RELEASE_VERSION;
    m.attr("LIST_CAPACITY") = kListCapacity;
    py::tuple builtIns(flare::kBuiltInShapeCount);
    for (int32_t i = 0; i < flare::kBuiltInShapeCount; ++i)
        builtIns[static_cast<std::size_t>(i)] = py::str(flare::kBuiltInShapes[i].name);
    m.attr("BUILT_IN_NAMES") = builtIns;

    py::class_<ElementList>(m, "ElementList").def(py::init<>()).def("names", &ElementList::names);

    m.def("render", &render, py::arg("source"), py::arg("target"), py::arg("rgb"),
          py::arg("script"), py::arg("base_folder"), py::arg("light_x"), py::arg("light_y"),
          py::arg("shared"), py::arg("files"), py::arg("cached") = true, py::arg("threads") = 1,
          py::arg("layer") = py::none());
    m.def("render_texts", &renderTexts, py::arg("items"), py::arg("threads"));
    m.def("inspect", &inspect, py::arg("script"), py::arg("base_folder"), py::arg("files"));
    m.def("scan_line", &scanLine, py::arg("text"), py::arg("count"));
    m.def("cache_stats", [] {
        py::dict result;
        flare::ElementCache* cache = flare::ElementCache::shared();
        if (cache == nullptr) return result;
        const flare::ElementCache::Stats s = cache->stats();
        result["limit_bytes"] = s.limitBytes;
        result["bytes"] = s.bytes;
        result["entries"] = s.entries;
        result["hits"] = s.hits;
        result["misses"] = s.misses;
        result["evictions"] = s.evictions;
        return result;
    });
    m.def("set_cache_limit", [](int64_t bytes) {
        if (flare::ElementCache* cache = flare::ElementCache::shared()) cache->setLimit(bytes);
    });
    m.def("clear_cache", [] {
        if (flare::ElementCache* cache = flare::ElementCache::shared()) cache->clear();
    });
    m.def("check", &check, py::arg("script"), py::arg("base_folder"), py::arg("files"));
}
