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

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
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

// Element lists that hold the built-ins and nothing else, kept for reuse: a
// render on one gives the bytes of a render on a new list (every drawflare
// sets all of an element's drawing parameters), without building the
// built-ins again. Never destroyed, so that a render still running in a
// thread at exit finds it alive.
class PristineLists {
  public:
    static PristineLists& instance() {
        static PristineLists* pool = new PristineLists;
        return *pool;
    }

    std::unique_ptr<flare::MasterFlareList> take() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!lists.empty()) {
                std::unique_ptr<flare::MasterFlareList> list = std::move(lists.back());
                lists.pop_back();
                return list;
            }
        }
        return std::make_unique<flare::MasterFlareList>(kListCapacity);
    }

    // Keeps list if no script registered anything on it.
    void give(std::unique_ptr<flare::MasterFlareList> list) {
        if (list->getCount() != flare::kBuiltInShapeCount) return;
        std::lock_guard<std::mutex> hold(mutex);
        if (lists.size() < kKept) lists.push_back(std::move(list));
    }

  private:
    static constexpr std::size_t kKept = 64;
    std::mutex mutex;
    std::vector<std::unique_ptr<flare::MasterFlareList>> lists;
};

// Paints target (which may be source itself) with the script: source's
// pixels, flared, in target's layout. Three-channel targets are painted
// where they lie (an RGB one turned to BGR and back); four-channel pixels go
// through a BGR copy.
void render(const py::buffer& source, const py::buffer& target, bool rgb, const std::string& script,
            const std::optional<std::string>& baseFolder, float lightX, float lightY,
            ElementList* shared, const std::optional<py::dict>& files) {
    const py::buffer_info sourceInfo = source.request();
    const py::buffer_info targetInfo = target.request(true);
    const Pixels from = pixelsOf(sourceInfo, "image");
    const Pixels to = pixelsOf(targetInfo, "out");
    if (from.height != to.height || from.width != to.width || from.channels != to.channels)
        throw py::value_error("out must have the image's shape");
    if (script.find('\0') != std::string::npos)
        throw py::value_error("the script path contains a NUL byte");
    const BitmapFiles served = bitmapFilesOf(files);

    flare::ScriptOptions options;
    options.baseFolder = baseFolder ? baseFolder->c_str() : nullptr;
    served.serve(options);
    const FlareParams params{script.c_str(), from.width, from.height, lightX, lightY};
    const bool inTarget = from.channels == 3;
    std::vector<unsigned char> bgr;

    py::gil_scoped_release released;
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

    if (shared != nullptr) {
        std::lock_guard<std::mutex> hold(shared->mutex);
        flare::flareCall(shared->list, &params, image, &options);
    } else {
        std::unique_ptr<flare::MasterFlareList> list = PristineLists::instance().take();
        flare::flareCall(*list, &params, image, &options);
        PristineLists::instance().give(std::move(list));
    }
    if (!inTarget)
        fromBgr(bgr.data(), rgb, to, to.data == from.data ? nullptr : from.data);
    else if (rgb)
        fromBgr(to.data, true, to, nullptr);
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
          py::arg("shared"), py::arg("files"));
    m.def("check", &check, py::arg("script"), py::arg("base_folder"), py::arg("files"));
}
