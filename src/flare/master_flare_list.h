// The named list of flare elements: fixed capacity, kept in order of
// addition, owning its elements and its copies of their names.
#pragma once

#include <cstdint>

namespace flare {

class Flare;

struct FlareEntry {
    char* name;
    Flare* flare;
};

class MasterFlareList {
public:
    // A capacity of 0 or less is replaced by 20.
    explicit MasterFlareList(int32_t capacity);
    ~MasterFlareList();
    MasterFlareList(const MasterFlareList&) = delete;
    MasterFlareList& operator=(const MasterFlareList&) = delete;

    // Takes ownership of flare and returns the new count, or returns 0 and
    // leaves flare with the caller when the list is full (or its name cannot
    // be copied). A name already in the list is added again, after the first.
    int32_t add(const char* name, Flare* flare);

    // The element first added under exactly this name, or null.
    Flare* find(const char* name) const;
    bool contains(const char* name) const { return indexOf(name) >= 0; }

    int32_t getCount() const { return count; }
    int32_t getCapacity() const { return capacity; }
    const char* nameAt(int32_t index) const { return entries[index].name; }
    Flare* flareAt(int32_t index) const { return entries[index].flare; }

private:
    int32_t indexOf(const char* name) const;

    int32_t capacity;
    int32_t count;
    FlareEntry* entries;
};

}  // namespace flare
