// The named list of flare elements: fixed capacity, kept in order of
// addition, owning its elements and its copies of their names.
#pragma once

#include <cstdint>

#include "util/limits.h"

namespace flare {

class Flare;

struct FlareEntry {
    char* name;
    Flare* flare;
};

class MasterFlareList {
  public:
    // A capacity of 0 or less is replaced by 20. The stored maps of all
    // elements together may take at most budgetBytes.
    explicit MasterFlareList(int32_t capacity, int64_t budgetBytes = kMapBudgetBytes);
    ~MasterFlareList();
    MasterFlareList(const MasterFlareList&) = delete;
    MasterFlareList& operator=(const MasterFlareList&) = delete;

    // Takes ownership of flare and returns the new count, or returns 0 and
    // leaves flare with the caller when the list is full, when its map would
    // exceed the budget, or when its name cannot be copied. A name already in
    // the list is added again, after the first. The element's map counts
    // toward the budget as it is now: give it its map before adding it.
    int32_t add(const char* name, Flare* flare);

    // Adds all count elements, in order, or none of them (the caller then
    // keeps them all).
    bool addAll(const char* const* names, Flare* const* flares, int32_t count);

    // Whether a further map of mapBytes would stay within the budget.
    bool fitsBudget(int64_t mapBytes) const { return mapBytes <= budget - storedBytes; }
    int64_t getStoredBytes() const { return storedBytes; }
    int64_t getBudget() const { return budget; }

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
    int64_t budget;
    int64_t storedBytes = 0;
};

}  // namespace flare
