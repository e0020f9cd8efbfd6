#include "support/freed_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<const char*> g_marker{nullptr};
std::atomic<int> g_marker_hits{0};

void inspect_before_free(void* p) {
    const char* marker = g_marker.load();
    if (!p || !marker) return;
    const std::size_t n = malloc_usable_size(p);
    const std::size_t m = std::strlen(marker);
    const char* bytes = static_cast<const char*>(p);
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (std::memcmp(bytes + i, marker, m) == 0) {
            g_marker_hits.fetch_add(1);
            return;
        }
    }
}

}  // namespace

// Both halves use malloc and free, so that the sanitizers see matching pairs.
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    inspect_before_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    inspect_before_free(p);
    std::free(p);
}

namespace tolvan::testing {

int freed_blocks_holding(const char* marker, const std::function<void()>& body) {
    g_marker_hits.store(0);
    g_marker.store(marker);
    struct Disarm {
        ~Disarm() { g_marker.store(nullptr); }
    } disarm;
    body();
    return g_marker_hits.load();
}

}  // namespace tolvan::testing
