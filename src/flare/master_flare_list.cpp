/*
 * Stores named flare elements in a fixed array and looks them up by a scan from the front. Both
 * ways of adding go through addAll, which checks room, then budget, then copies the names, and
 * only then takes the elements. The destructor frees what was taken.
 */
#include "flare/master_flare_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "flare/flare_element.h"

namespace flare {

namespace {

int64_t mapBytesOf(const Flare* flare) {
    if (flare == nullptr || flare->getMap() == nullptr) return 0;
    // The first factor is widened so that the product is 64-bit: side 30000 takes 3600000000
    // bytes.
    return static_cast<int64_t>(flare->getMapSize()) * flare->getMapSize() *
           static_cast<int64_t>(sizeof(float));
}

char* copyName(const char* name) {
    std::size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, name, length + 1);
    return copy;
}

}  // namespace

MasterFlareList::MasterFlareList(int32_t capacity, int64_t budgetBytes)
    : capacity(capacity <= 0 ? 20 : capacity), count(0), entries(nullptr), budget(budgetBytes) {
    entries = static_cast<FlareEntry*>(
        std::malloc(static_cast<std::size_t>(this->capacity) * sizeof(FlareEntry)));
    // Without its array the list holds nothing and refuses every entry.
    if (entries == nullptr) this->capacity = 0;
}

MasterFlareList::~MasterFlareList() {
    for (int32_t i = 0; i < count; ++i) {
        delete entries[i].flare;
        std::free(entries[i].name);
    }
    std::free(entries);
}

int32_t MasterFlareList::add(const char* name, Flare* flare) {
    // After a success count is at least 1, so 0 can only mean refusal.
    return addAll(&name, &flare, 1) ? count : 0;
}

bool MasterFlareList::addAll(const char* const* names, Flare* const* flares, int32_t n) {
    // Subtracting avoids the overflow that count + n could have. With capacity 20 and count 18, n
    // = 3 is refused.
    if (n < 0 || n > capacity - count) return false;
    int64_t bytes = 0;
    for (int32_t i = 0; i < n; ++i) bytes += mapBytesOf(flares[i]);
    if (!fitsBudget(bytes)) return false;
    // Every name is copied before the first entry is stored.
    for (int32_t i = 0; i < n; ++i) {
        // These slots lie past count, so no lookup sees them until count is raised, and a failed
        // copy only has to free the names before it.
        entries[count + i].name = copyName(names[i]);
        if (entries[count + i].name == nullptr) {
            for (int32_t j = 0; j < i; ++j) std::free(entries[count + j].name);
            return false;
        }
    }
    for (int32_t i = 0; i < n; ++i) entries[count + i].flare = flares[i];
    count += n;
    storedBytes += bytes;
    return true;
}

int32_t MasterFlareList::indexOf(const char* name) const {
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].name, name) == 0) return i;
    }
    return -1;
}

Flare* MasterFlareList::find(const char* name) const {
    int32_t index = indexOf(name);
    return index < 0 ? nullptr : entries[index].flare;
}

}  // namespace flare
