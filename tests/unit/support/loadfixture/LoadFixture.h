// The test side of the load fixture: counts of its construction and
// destruction, and a probe whether it is loaded at all.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

namespace loadfixture {

// Bumped by the library's constructor and destructor through the hooks
// that LoadFixture.cpp exports from the test program.
extern std::atomic<int> constructed;
extern std::atomic<int> destroyed;

inline const char* path() { return TAMSA_LOADFIXTURE_PATH; }

inline bool isLoaded() {
    void* handle = dlopen(path(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

using AnswerFunction = int (*)();

// Tests that start from an unloaded fixture library, with fresh counts.
class Unloaded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(isLoaded());
        constructed = 0;
        destroyed = 0;
    }
};

}  // namespace loadfixture

