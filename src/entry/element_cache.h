// A cache of decoded bitmap elements for the tools and modules that render
// many times in one process (the Python module, the GIMP plug-in), so that a
// render on a fresh element list of a script that registers bitmaps costs
// what a render on a list that already holds them does.
//
// What it keeps: for each bitmap a registerflare line decoded, the element's
// stored map and the tables kept beside it (Flare::setMapWith), keyed by
//   - a file's identity: device, inode, size, and modification and change
//     times in nanoseconds, as stat() gives them for the path the run
//     opened (symbolic links followed), or
//   - the bytes served for it from memory (ScriptOptions::bitmapLookup),
//     compared byte for byte.
// A file that changes gets a new identity (its change time moves on) and is
// read again. The identity is taken before the read and again after it, and
// a file whose identity moved in between is not kept. Like every cache that
// trusts timestamps, it cannot tell apart two writes of the same size within
// the file system's timestamp granularity, the second after the bitmap was
// kept; replace such files by a rename, or call clear().
//
// Results: exactly those of a run that reads every bitmap. A hit gives the
// new element the very map a read would have made (the map depends on the
// bitmap's pixels only), with the colour, size, aspect and rotation the run
// sets, and the list decides (capacity, map budget) as for a bitmap read.
// The element borrows the map (Flare::borrowMap): nothing is copied.
//
// Bounded: the maps, tables and served bytes of the entries it holds take at
// most limitBytes; the least recently used go first. A bitmap larger than
// the limit is not kept. An entry a list still borrows stays alive, outside
// the bound, until that list lets it go.
//
// Threads: every call may come from any thread, and runs on separate lists
// may share one cache. Entries are counted references; the cache's own lock
// is held only to look up, insert and evict, never while a bitmap is read.
// fork() waits for the shared cache's lock and for the shared built-ins to be
// made (pthread_atfork), so that a child (a DataLoader worker, say) never
// inherits either half done.
//
// Failures: a failed allocation means the bitmap is not kept (the run reads
// it as without a cache); nothing is thrown. Where the platform has no
// stat() with nanosecond times (Windows), files are not kept; served bytes
// still are. Not built into flare.dll; DoFlare's process-wide list never
// uses it.
//
// Use: point ScriptOptions::bitmapStore at store() for the runs that should
// use it:
//
//     flare::ElementCache* cache = flare::ElementCache::shared();  // may be null
//     flare::ScriptOptions options;
//     if (cache != nullptr) options.bitmapStore = cache->store();
//     flare::flareCall(list, &params, image, &options);
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "script/run_flare_script.h"

namespace flare {

class MasterFlareList;

class ElementCache {
  public:
    // The default bound of the shared cache: 256 MiB, about 240 elements
    // from 256-pixel bitmaps.
    static constexpr int64_t kDefaultLimitBytes = int64_t{256} << 20;

    explicit ElementCache(int64_t limitBytes = kDefaultLimitBytes);
    // Lets go of every entry; those lists still borrow live on until
    // released. store() must not be in use by a run any more.
    ~ElementCache();
    ElementCache(const ElementCache&) = delete;
    ElementCache& operator=(const ElementCache&) = delete;

    // The process's cache, made on first use and never destroyed (a render
    // still running in a thread at exit finds it alive); null when it could
    // not be allocated.
    static ElementCache* shared();

    // Adds the built-in elements to an empty list as flareCall would, but
    // with their maps borrowed from one set made once per process, so that
    // a fresh list costs a few small allocations; each element starts with
    // the parameters addBuiltInFlares gives it. All or none: false when the
    // list does not take them (or memory ran out), the list unchanged.
    static bool addBuiltIns(MasterFlareList& list);

    // What ScriptOptions::bitmapStore takes; valid as long as the cache.
    const BitmapStore* store() const { return &hooks; }

    // Changes the bound, evicting at once what no longer fits; 0 or less
    // keeps nothing.
    void setLimit(int64_t bytes);
    // Lets go of every entry (lists that borrow keep theirs until released).
    void clear();

    struct Stats {
        int64_t limitBytes;
        int64_t bytes;  // held by the entries in the cache
        int32_t entries;
        int64_t hits;    // registerflare lines served from the cache
        int64_t misses;  // bitmaps read (kept or not)
        int64_t evictions;
    };
    Stats stats() const;

    struct Entry;  // element_cache.cpp

  private:
    static const Flare* find(void* context, BitmapQuery* query, MapShare* share);
    static void watchForks();
    static void lockForFork();
    static void unlockAfterFork();
    static const Flare* keep(void* context, BitmapQuery* query, Flare* decoded, MapShare* share);
    void evictTo(int64_t bytes);  // with the lock held
    void unlink(Entry* entry);    // with the lock held

    BitmapStore hooks;
    mutable std::mutex guard;
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    int64_t limit;
    int64_t held = 0;
    int32_t count = 0;
    int64_t hitCount = 0;
    int64_t missCount = 0;
    int64_t evictionCount = 0;
};

}  // namespace flare
