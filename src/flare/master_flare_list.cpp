#include "flare/master_flare_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "flare/flare_element.h"

namespace flare {

MasterFlareList::MasterFlareList(int32_t capacity)
    : capacity(capacity <= 0 ? 20 : capacity), count(0), entries(nullptr) {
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
    if (count >= capacity) return 0;
    std::size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, name, length + 1);
    entries[count].name = copy;
    entries[count].flare = flare;
    return ++count;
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
