// Finds secrets left in freed memory. Linking this object replaces the
// program's global allocation functions, so only the suites that call
// freed_blocks_holding pull it in.
#pragma once

#include <functional>

namespace tolvan::testing {

// Runs body and returns how many heap blocks freed meanwhile still held the
// marker bytes when they were released. Every freed block is searched just
// before release, so nothing reads freed memory afterwards.
int freed_blocks_holding(const char* marker, const std::function<void()>& body);

}  // namespace tolvan::testing
