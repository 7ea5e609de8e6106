/*
 * Holds the two counters and exports, under unmangled C names, the hooks that add one to them
 * atomically.
 */
#include "LoadFixture.h"

namespace loadfixture {

std::atomic<int> constructed{0};
std::atomic<int> destroyed{0};

}  // namespace loadfixture

extern "C" __attribute__((visibility("default"))) void loadfixture_constructed() { ++loadfixture::constructed; }
extern "C" __attribute__((visibility("default"))) void loadfixture_destroyed() { ++loadfixture::destroyed; }
