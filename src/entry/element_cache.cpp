#include "entry/element_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "flare/color.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"

#if defined(__unix__)
#include <pthread.h>
#include <sys/stat.h>
#endif

namespace flare {

// One decoded bitmap. The cache holds one reference while the entry is in
// its index, and every element that borrows the map holds one more; the
// last to let go destroys it.
struct ElementCache::Entry {
    std::atomic<int32_t> references{0};
    Flare* element = nullptr;  // owns the map the borrowers draw with
    int32_t side = 0;
    int64_t bytes = 0;
    bool isFile = false;
    uint64_t identity[5] = {};  // a file's: device, inode, size, mtime, ctime
    uint64_t sample = 0;        // served bytes: a hash of some of them
    unsigned char* served = nullptr;
    std::size_t length = 0;
    Entry* newer = nullptr;
    Entry* older = nullptr;
};

namespace {

// What BitmapQuery::note holds between find and keep.
constexpr int kNoteKind = 5;
constexpr uint64_t kUnknown = 0;  // neither a file with an identity nor bytes
constexpr uint64_t kFile = 1;     // note[0..4]: the file's identity
constexpr uint64_t kServed = 2;   // note[0]: the sample of the bytes

void releaseEntry(void* context) {
    auto* entry = static_cast<ElementCache::Entry*>(context);
    if (entry->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete entry->element;
    std::free(entry->served);
    delete entry;
}

// The file's identity, as stat() gives it; false when it has none to trust
// (not a regular file, or no nanosecond times on this platform).
bool identify(const char* path, uint64_t* identity) {
#if defined(__unix__)
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t billion = 1000000000u;
    identity[0] = static_cast<uint64_t>(info.st_dev);
    identity[1] = static_cast<uint64_t>(info.st_ino);
    identity[2] = static_cast<uint64_t>(info.st_size);
    identity[3] = static_cast<uint64_t>(info.st_mtim.tv_sec) * billion +
                  static_cast<uint64_t>(info.st_mtim.tv_nsec);
    identity[4] = static_cast<uint64_t>(info.st_ctim.tv_sec) * billion +
                  static_cast<uint64_t>(info.st_ctim.tv_nsec);
    return true;
#else
    (void)path;
    (void)identity;
    return false;
#endif
}

// A cheap first test for served bytes: FNV-1a over the length and 128 bytes
// spread over them; equal bytes are then confirmed by a full comparison.
uint64_t sampleOf(const unsigned char* bytes, std::size_t length) {
    uint64_t hash = 14695981039346656037u;
    auto mix = [&hash](uint64_t byte) {
        hash ^= byte;
        hash *= 1099511628211u;
    };
    for (int i = 0; i < 8; ++i) mix((static_cast<uint64_t>(length) >> (8 * i)) & 0xff);
    if (length == 0) return hash;
    constexpr std::size_t kSamples = 128;
    for (std::size_t i = 0; i < kSamples; ++i) mix(bytes[(length - 1) / (kSamples - 1) * i]);
    mix(bytes[length - 1]);
    return hash;
}

// What an entry costs: the map and its tables, the copy of served bytes and
// the entry itself.
int64_t bytesOf(const Flare& element, std::size_t servedLength) {
    const int64_t side = element.getMapSize();
    int64_t bytes = side * side * static_cast<int64_t>(sizeof(float)) +
                    side * static_cast<int64_t>(sizeof(MapRowSpan));
    if (element.getNonZeroCounts() != nullptr)
        bytes += (side + 1) * (side + 1) * static_cast<int64_t>(sizeof(uint32_t));
    return bytes + static_cast<int64_t>(servedLength) +
           static_cast<int64_t>(sizeof(ElementCache::Entry) + sizeof(Flare));
}

bool sameKey(const ElementCache::Entry& entry, const BitmapQuery& query) {
    if (query.note[kNoteKind] == kFile)
        return entry.isFile && std::memcmp(entry.identity, query.note, sizeof entry.identity) == 0;
    return !entry.isFile && entry.length == query.length && entry.sample == query.note[0] &&
           (query.length == 0 || std::memcmp(entry.served, query.bytes, query.length) == 0);
}

// The built-ins whose maps every fresh list borrows; never destroyed.
struct SharedBuiltIns {
    Flare* elements[kBuiltInShapeCount] = {};
    bool complete = true;
    SharedBuiltIns() {
        for (int32_t i = 0; i < kBuiltInShapeCount; ++i) {
            elements[i] = makeBuiltInFlare(kBuiltInShapes[i]);
            if (elements[i] == nullptr) complete = false;
        }
    }
};

void keepBorrowed(void*) {}

SharedBuiltIns* sharedBuiltIns() {
    static SharedBuiltIns* const made = new (std::nothrow) SharedBuiltIns;
    return made;
}

}  // namespace

bool ElementCache::addBuiltIns(MasterFlareList& list) {
    watchForks();
    SharedBuiltIns* const shared = sharedBuiltIns();
    if (shared == nullptr || !shared->complete) return false;
    const char* names[kBuiltInShapeCount];
    Flare* elements[kBuiltInShapeCount] = {};
    bool made = true;
    const ColorRGB black{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i) {
        names[i] = kBuiltInShapes[i].name;
        elements[i] = new (std::nothrow) Flare(1.0f, 0, kBuiltInShapes[i].size, &black, nullptr);
        if (elements[i] == nullptr) {
            made = false;
            continue;
        }
        elements[i]->borrowMap(*shared->elements[i], MapShare{&keepBorrowed, nullptr});
    }
    if (made && list.addAll(names, elements, kBuiltInShapeCount)) return true;
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i) delete elements[i];
    return false;
}

ElementCache::ElementCache(int64_t limitBytes)
    : hooks{&ElementCache::find, &ElementCache::keep, this}, limit(limitBytes) {}

ElementCache::~ElementCache() {
    clear();
}

ElementCache* ElementCache::shared() {
    watchForks();
    static ElementCache* const cache = new (std::nothrow) ElementCache();
    return cache;
}

// A process forked while another thread holds the shared cache's lock, or is
// making the shared built-ins, would find them held for ever. The fork waits
// for both (making the built-ins if they are not made yet), and both sides
// let go of the lock after it.
void ElementCache::watchForks() {
#if defined(__unix__)
    static const bool watching =
        pthread_atfork(&ElementCache::lockForFork, &ElementCache::unlockAfterFork,
                       &ElementCache::unlockAfterFork) == 0;
    (void)watching;
#endif
}

void ElementCache::lockForFork() {
    sharedBuiltIns();
    if (ElementCache* cache = shared()) cache->guard.lock();
}

void ElementCache::unlockAfterFork() {
    if (ElementCache* cache = shared()) cache->guard.unlock();
}

void ElementCache::unlink(Entry* entry) {
    (entry->newer != nullptr ? entry->newer->older : newest) = entry->older;
    (entry->older != nullptr ? entry->older->newer : oldest) = entry->newer;
    entry->newer = nullptr;
    entry->older = nullptr;
}

void ElementCache::evictTo(int64_t bytes) {
    while (oldest != nullptr && held > bytes) {
        Entry* entry = oldest;
        unlink(entry);
        held -= entry->bytes;
        --count;
        ++evictionCount;
        releaseEntry(entry);
    }
}

void ElementCache::setLimit(int64_t bytes) {
    std::lock_guard<std::mutex> hold(guard);
    limit = bytes;
    evictTo(bytes < 0 ? 0 : bytes);
}

void ElementCache::clear() {
    std::lock_guard<std::mutex> hold(guard);
    const int64_t evicted = evictionCount;
    evictTo(-1);
    evictionCount = evicted;  // cleared, not evicted
}

ElementCache::Stats ElementCache::stats() const {
    std::lock_guard<std::mutex> hold(guard);
    return Stats{limit, held, count, hitCount, missCount, evictionCount};
}

const Flare* ElementCache::find(void* context, BitmapQuery* query, MapShare* share) {
    auto* cache = static_cast<ElementCache*>(context);
    query->note[kNoteKind] = kUnknown;
    if (query->path != nullptr) {
        if (identify(query->path, query->note)) query->note[kNoteKind] = kFile;
    } else if (query->bytes != nullptr || query->length == 0) {
        query->note[0] = sampleOf(query->bytes, query->length);
        query->note[kNoteKind] = kServed;
    }
    std::lock_guard<std::mutex> hold(cache->guard);
    if (query->note[kNoteKind] != kUnknown) {
        for (Entry* entry = cache->newest; entry != nullptr; entry = entry->older) {
            if (!sameKey(*entry, *query)) continue;
            if (entry != cache->newest) {
                cache->unlink(entry);
                entry->older = cache->newest;
                cache->newest->newer = entry;
                cache->newest = entry;
            }
            entry->references.fetch_add(1, std::memory_order_relaxed);
            ++cache->hitCount;
            query->side = entry->side;
            *share = MapShare{&releaseEntry, entry};
            return entry->element;
        }
    }
    ++cache->missCount;
    return nullptr;
}

const Flare* ElementCache::keep(void* context, BitmapQuery* query, Flare* decoded,
                                MapShare* share) {
    auto* cache = static_cast<ElementCache*>(context);
    const uint64_t kind = query->note[kNoteKind];
    if (kind == kUnknown || decoded->getMap() == nullptr) return nullptr;
    Entry* entry = new (std::nothrow) Entry;
    if (entry == nullptr) return nullptr;
    if (kind == kFile) {
        // A file that changed while it was read is not kept.
        uint64_t after[5];
        if (!identify(query->path, after) || std::memcmp(after, query->note, sizeof after) != 0) {
            delete entry;
            return nullptr;
        }
        entry->isFile = true;
        std::memcpy(entry->identity, query->note, sizeof entry->identity);
    } else {
        entry->sample = query->note[0];
        entry->length = query->length;
        entry->served = static_cast<unsigned char*>(std::malloc(query->length + 1));
        if (entry->served == nullptr) {
            delete entry;
            return nullptr;
        }
        if (query->length != 0) std::memcpy(entry->served, query->bytes, query->length);
    }
    entry->side = query->side;
    entry->bytes = bytesOf(*decoded, entry->length);

    std::lock_guard<std::mutex> hold(cache->guard);
    bool declined = entry->bytes > cache->limit;
    // Another run may have kept the same bitmap meanwhile; one entry is enough.
    for (Entry* other = cache->newest; other != nullptr && !declined; other = other->older)
        declined = sameKey(*other, *query);
    if (declined) {
        std::free(entry->served);
        delete entry;
        return nullptr;
    }
    cache->evictTo(cache->limit - entry->bytes);
    entry->element = decoded;
    entry->references.store(2, std::memory_order_relaxed);  // the index's and the caller's
    entry->older = cache->newest;
    if (cache->newest != nullptr) cache->newest->newer = entry;
    cache->newest = entry;
    if (cache->oldest == nullptr) cache->oldest = entry;
    cache->held += entry->bytes;
    ++cache->count;
    *share = MapShare{&releaseEntry, entry};
    return decoded;
}

}  // namespace flare
