/*
 * Turns a keys file into a time-ordered list of light positions and evaluates that list for a
 * given frame. readKeys loads the lines and picks a reader from the first line that isn't blank;
 * either reader turns rows into keys and ends in sortAndCheck, which leaves them strictly
 * increasing in time. lightFromKeys then finds the two keys around a frame and interpolates
 * between them. It relies on that order and on there being at least one key, so it needs keys from
 * a readKeys call that returned true. After a failure the keys may be half filled.
 */
#include "keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace flaretool {
namespace {

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The cast to unsigned char matters: tolower is undefined for the negative values a signed char
// gives for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, by)) parts.push_back(trim(part));
    // getline yields nothing after a final separator, so the empty last cell is added by hand:
    // "1,0.5," gives three cells, the last one empty.
    if (!line.empty() && line.back() == by) parts.push_back("");
    return parts;
}

// The whole text must be one finite number: "1.5x" fails because parsing stops before the end, and
// "inf" and "nan", which from_chars accepts, fail the last test. The decimal sign is a point
// whatever the locale. from_chars takes no leading plus, so one is skipped first.
bool number(const std::string& text, double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [p, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && p == last && std::isfinite(value);
}

// Light positions as far out as --light takes them.
constexpr double kMaxFraction = 1e6;

bool sortAndCheck(const std::string& path, Keys& keys, std::string& error) {
    if (keys.keys.empty()) {
        error = path + ": no keys (a header row and at least one row of numbers)";
        return false;
    }
    // A stable sort keeps keys of equal time in file order, so the message below blames the later
    // line and points back to the earlier one.
    std::stable_sort(keys.keys.begin(), keys.keys.end(),
                     [](const Key& a, const Key& b) { return a.at < b.at; });
    // Once sorted, equal times are neighbours, so one pass finds them. They must be refused: the
    // interpolation divides by the difference between key times.
    for (size_t i = 1; i < keys.keys.size(); ++i)
        if (keys.keys[i].at == keys.keys[i - 1].at) {
            error = path + ": line " + std::to_string(keys.keys[i].line) + ": its " +
                    (keys.byFrame ? "frame" : "time") + " is keyed already on line " +
                    std::to_string(keys.keys[i - 1].line);
            return false;
        }
    return true;
}

bool readCsv(const std::string& path, const std::vector<std::string>& lines, Keys& keys,
             std::string& error) {
    size_t row = 0;
    while (row < lines.size() && (trim(lines[row]).empty() || trim(lines[row])[0] == '#')) ++row;
    if (row == lines.size()) {
        error = path + ": empty keys file";
        return false;
    }
    const std::vector<std::string> header = split(lines[row], ',');
    int frameColumn = -1, timeColumn = -1, xColumn = -1, yColumn = -1, intensityColumn = -1;
    // Columns are found by name in whatever order they stand. Unknown names are passed over, and
    // of two columns with the same name the last one counts.
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string name = lower(header[i]);
        int* column = name == "frame"       ? &frameColumn
                      : name == "time"      ? &timeColumn
                      : name == "x"         ? &xColumn
                      : name == "y"         ? &yColumn
                      : name == "intensity" ? &intensityColumn
                                            : nullptr;
        if (column != nullptr) *column = static_cast<int>(i);
    }
    const std::string where = path + ": line " + std::to_string(row + 1) + ": ";
    if (xColumn < 0 || yColumn < 0 || (frameColumn < 0 && timeColumn < 0)) {
        error = where +
                "the header row wants columns named frame or time, x and y (and intensity if "
                "wanted), not '" +
                trim(lines[row]) + "'";
        return false;
    }
    // With both a frame and a time column present, frame wins and time is not read.
    keys.byFrame = frameColumn >= 0;
    const int atColumn = keys.byFrame ? frameColumn : timeColumn;
    for (++row; row < lines.size(); ++row) {
        const std::string line = trim(lines[row]);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = split(line, ',');
        const std::string at = path + ": line " + std::to_string(row + 1) + ", column ";
        // Reads one cell of this row as a number and writes the error itself, so callers just
        // return false. A row may be shorter than the header, hence the bounds test before the
        // cell is touched.
        const auto cell = [&](int column, double& value, const char* what) {
            const std::string name = "'" + header[static_cast<size_t>(column)] + "'";
            if (static_cast<size_t>(column) >= cells.size() ||
                cells[static_cast<size_t>(column)].empty()) {
                error = at + name + ": no " + what;
                return false;
            }
            if (!number(cells[static_cast<size_t>(column)], value)) {
                error =
                    at + name + ": '" + cells[static_cast<size_t>(column)] + "' is not a number";
                return false;
            }
            return true;
        };
        Key key;
        key.line = static_cast<int>(row + 1);
        double x = 0, y = 0;
        if (!cell(atColumn, key.at, keys.byFrame ? "frame number" : "time") ||
            !cell(xColumn, x, "x") || !cell(yColumn, y, "y"))
            return false;
        const std::string atName = "'" + header[static_cast<size_t>(atColumn)] + "'";
        if (keys.byFrame && (key.at < 1 || key.at != std::floor(key.at) || key.at > 1e9)) {
            error = at + atName + ": frames are whole numbers counted from 1, not '" +
                    cells[static_cast<size_t>(atColumn)] + "'";
            return false;
        }
        if (!keys.byFrame && key.at < 0) {
            error = at + atName + ": times are seconds from the first frame, not '" +
                    cells[static_cast<size_t>(atColumn)] + "'";
            return false;
        }
        // The range is tested on the doubles, before they are narrowed to float below.
        for (const auto& [value, column] : {std::pair{x, xColumn}, std::pair{y, yColumn}})
            if (std::fabs(value) > kMaxFraction) {
                error = at + "'" + header[static_cast<size_t>(column)] +
                        "': " + cells[static_cast<size_t>(column)] +
                        " is out of range; positions are fractions from -1000000 to 1000000";
                return false;
            }
        // Intensity is optional per row as well as per file: a missing or empty cell leaves the
        // key's default of 1.
        if (intensityColumn >= 0 && static_cast<size_t>(intensityColumn) < cells.size() &&
            !cells[static_cast<size_t>(intensityColumn)].empty()) {
            if (!cell(intensityColumn, key.intensity, "intensity")) return false;
            if (key.intensity < 0 || key.intensity > 1) {
                error = at + "'" + header[static_cast<size_t>(intensityColumn)] +
                        "': intensity runs from 0 to 1, not " +
                        cells[static_cast<size_t>(intensityColumn)];
                return false;
            }
        }
        // The file counts frames from 1 and lightFromKeys from 0, so a row for frame 1 becomes a
        // key at 0. Times are kept as they are.
        if (keys.byFrame) key.at -= 1;
        key.x = static_cast<float>(x);
        key.y = static_cast<float>(y);
        keys.keys.push_back(key);
    }
    return sortAndCheck(path, keys, error);
}

bool readKeyframeData(const std::string& path, const std::vector<std::string>& lines, Keys& keys,
                      std::string& error) {
    double rate = 0, width = 0, height = 0;
    bool inPosition = false, seen = false;
    keys.byFrame = false;
    // Starts at 1 because lines[0] is the heading by which readKeys recognised the format.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& raw = lines[i];
        const std::string where = path + ": line " + std::to_string(i + 1) + ": ";
        if (trim(raw).empty()) continue;
        // The raw line is split, not a trimmed one: a leading tab tells a data row from a section
        // title, and it yields an empty first cell that is dropped further down.
        std::vector<std::string> cells = split(raw, '\t');
        if (raw[0] != '\t') {
            // A section: "Transform<TAB>Position", "End of Keyframe Data", ...
            inPosition =
                lower(cells[0]) == "transform" && cells.size() > 1 && lower(cells[1]) == "position";
            // inPosition ends with the next section title, while seen stays true, so a file
            // without a position section can be told from one whose section has no rows.
            seen = seen || inPosition;
            if (lower(trim(raw)) == "end of keyframe data") break;
            continue;
        }
        cells.erase(cells.begin());
        if (cells.empty()) continue;
        const std::string name = lower(cells[0]);
        double value = 0;
        if (name == "units per second" || name == "source width" || name == "source height") {
            if (cells.size() < 2 || !number(cells[1], value) || value <= 0) {
                error = where + "'" + cells[0] + "' wants a number above 0";
                return false;
            }
            (name == "units per second" ? rate : name == "source width" ? width : height) = value;
            continue;
        }
        // Rows of other sections are skipped here, and so is the column heading row inside the
        // position section.
        if (!inPosition || name == "frame") continue;
        // The three header values divide each row's numbers below, so they must have been read
        // before the first key.
        if (rate <= 0 || width <= 0 || height <= 0) {
            error = where + "keys before the Units Per Second, Source Width and Source Height";
            return false;
        }
        double frame = 0, x = 0, y = 0;
        static const char* const names[] = {"Frame", "X pixels", "Y pixels"};
        double* values[] = {&frame, &x, &y};
        // Just the first three cells are read; further columns in the row are ignored.
        for (int c = 0; c < 3; ++c) {
            if (static_cast<size_t>(c) >= cells.size() ||
                !number(cells[static_cast<size_t>(c)], *values[c])) {
                // The cut takes the closing ": " off the prefix so that the column can follow the
                // line number directly.
                error = where.substr(0, where.size() - 2) + ", column '" + names[c] + "': " +
                        (static_cast<size_t>(c) < cells.size()
                             ? "'" + cells[static_cast<size_t>(c)] + "' is not a number"
                             : std::string("no value"));
                return false;
            }
        }
        if (frame < 0) {
            error = where.substr(0, where.size() - 2) + ", column 'Frame': frames count from 0";
            return false;
        }
        Key key;
        key.line = static_cast<int>(i + 1);
        // Frames become seconds and pixels become fractions: frame 50 at 25 units per second is 2
        // s, and x = 960 in a source 1920 wide is 0.5.
        key.at = frame / rate;
        key.x = static_cast<float>(x / width);
        key.y = static_cast<float>(y / height);
        keys.keys.push_back(key);
    }
    if (!seen) {
        error = path + ": keyframe data without a Transform Position section";
        return false;
    }
    return sortAndCheck(path, keys, error);
}

// Catmull-Rom's tangent at key i, from its neighbours' times.
double tangent(const std::vector<Key>& k, size_t i, float Key::*field) {
    // At the first and last key one neighbour is missing, so the key itself stands in and the
    // slope is one-sided. With x of 0.1, 0.2 and 0.7 at 0, 1 and 3 s, the middle tangent is 0.6 /
    // 3 = 0.2 per second and the first is 0.1.
    const size_t a = i == 0 ? 0 : i - 1;
    const size_t b = std::min(i + 1, k.size() - 1);
    if (a == b) return 0;
    return (static_cast<double>(k[b].*field) - static_cast<double>(k[a].*field)) /
           (k[b].at - k[a].at);
}

// The same slope as tangent, written apart because intensity is a double and tangent takes a
// pointer to a float member.
double intensityTangent(const std::vector<Key>& k, size_t i) {
    const size_t a = i == 0 ? 0 : i - 1;
    const size_t b = std::min(i + 1, k.size() - 1);
    if (a == b) return 0;
    return (k[b].intensity - k[a].intensity) / (k[b].at - k[a].at);
}

}  // namespace

bool readKeys(const std::string& path, Keys& keys, std::string& error) {
    keys = Keys{};
    // Opened as binary, so line ends arrive untouched and the carriage return of a CRLF file is
    // removed by hand below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the keys file " + path;
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (lines.size() > 10000000) {
            error = path + ": too many lines for a keys file";
            return false;
        }
    }
    // A UTF-8 byte order mark would otherwise stick to the first column's name and keep it from
    // matching.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0] = lines[0].substr(3);
    size_t first = 0;
    while (first < lines.size() && trim(lines[first]).empty()) ++first;
    if (first < lines.size() && lower(lines[first]).find("keyframe data") != std::string::npos) {
        // Leading blank lines go, so that the heading is lines[0] as readKeyframeData expects.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
        return readKeyframeData(path, lines, keys, error);
    }
    return readCsv(path, lines, keys, error);
}

LightState lightFromKeys(const Keys& keys, Interpolation how, long frame, double seconds) {
    const std::vector<Key>& k = keys.keys;
    const double t = keys.byFrame ? static_cast<double>(frame) : seconds;
    // Within a microsecond of a key's time is at the key: times printed in
    // decimal rarely equal the frame's to the last bit.
    const double near = keys.byFrame ? 0 : 1e-6;
    const auto at = [](const Key& key) { return LightState{key.x, key.y, key.intensity}; };
    if (t <= k.front().at + near) return at(k.front());
    if (t >= k.back().at - near) return at(k.back());
    // upper_bound finds the first key later than t, and the one before it starts the span. With
    // keys at 0, 10 and 20 and t = 12 it finds index 2, so i is 1. The two returns above guarantee
    // that t lies strictly between the first and last key, so both i and i + 1 exist.
    const size_t i =
        static_cast<size_t>(std::upper_bound(k.begin(), k.end(), t,
                                             [](double v, const Key& key) { return v < key.at; }) -
                            k.begin() - 1);
    const Key& a = k[i];
    const Key& b = k[i + 1];
    if (std::fabs(t - a.at) <= near) return at(a);
    // This must come before the Hold test: a frame at 1.9999999 s belongs to the key at 2 s, and
    // Hold would otherwise still show the previous one.
    if (std::fabs(t - b.at) <= near) return at(b);
    if (how == Interpolation::Hold) return at(a);
    const double h = b.at - a.at;
    const double u = (t - a.at) / h;
    LightState s;
    if (how == Interpolation::Linear) {
        s.x = static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * u);
        s.y = static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * u);
        s.intensity = a.intensity + (b.intensity - a.intensity) * u;
        return s;
    }
    const double u2 = u * u, u3 = u2 * u;
    // The fourth Hermite weight is 1 - h01, which is why spline can work from pa and the
    // difference pb - pa. Halfway, at u = 0.5, h01 is 0.5, h10 is 0.125 and h11 is -0.125.
    const double h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    // Hermite's form from the first key: a still light stays exactly where
    // it is, and an unchanging intensity exactly what it is.
    const auto spline = [&](double pa, double pb, double ma, double mb) {
        // Tangents are per unit of time while u runs from 0 to 1, so h scales them to the span.
        return pa + h01 * (pb - pa) + h * (h10 * ma + h11 * mb);
    };
    s.x = static_cast<float>(spline(a.x, b.x, tangent(k, i, &Key::x), tangent(k, i + 1, &Key::x)));
    s.y = static_cast<float>(spline(a.y, b.y, tangent(k, i, &Key::y), tangent(k, i + 1, &Key::y)));
    // A spline can overshoot its keys: intensities 0, 1, 1, 0 one second apart reach 1.125 in the
    // middle, which the clamp brings back to 1. Positions are left free, since a light may lie
    // outside the picture.
    s.intensity = std::clamp(
        spline(a.intensity, b.intensity, intensityTangent(k, i), intensityTangent(k, i + 1)), 0.0,
        1.0);
    return s;
}

}  // namespace flaretool
