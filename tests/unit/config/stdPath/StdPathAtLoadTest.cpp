// The directory table as the library built it when it was loaded, under one
// setting of the relocation stand-in; each setting runs in its own process.
// STDPATH_LIBRARY says which stand-in the loader finds (absent, lacking its
// entry point, present), STDPATH_EXPECT the state directory, or "!" for a
// table whose build failed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/LockableFile.h"
#include "config/StdPathTable.h"
#include "support/Exception.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Guards the setting itself: a loader path that finds another library than
// the one named would make the checks below vacuous.
void expectLibraryAsNamed() {
    const std::string library = environment("STDPATH_LIBRARY");
    void* handle = dlopen("libqxrelocations.so.0", RTLD_NOW);
    if (library == "absent") {
        EXPECT_EQ(handle, nullptr);
    } else {
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_EQ(dlsym(handle, "get_relocated_dir") != nullptr, library == "present");
    }
    if (handle != nullptr) {
        dlclose(handle);
    }
}

TEST(STDPATH_SUITE, ConfigurationPathsFollowTheTableBuiltAtLoad) {
    expectLibraryAsNamed();
    const std::string expected = environment("STDPATH_EXPECT");
    ASSERT_FALSE(expected.empty());

    if (expected != "!") {
        std::string directory = "stale";
        qxpth::getStdPath(directory);
        EXPECT_EQ(directory, expected);
        EXPECT_EQ(qxjsonconfig::getConfigDirectory(), expected + "/tamsa");
        EXPECT_EQ(qxjsonconfig::getConfigFilePath(), expected + "/tamsa/tamsa.config");
        return;
    }

    // The failure is kept for the life of the process, without detail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string directory = "stale";
        try {
            qxpth::getStdPath(directory);
            ADD_FAILURE() << "getStdPath gave " << directory;
        } catch (const qxerr::Exception& e) {
            EXPECT_EQ(e.code(), -52006);
            const std::string detail = e.what();
            EXPECT_TRUE(detail.empty() || detail == "{}") << detail;
        }
        EXPECT_EQ(directory, "");
        try {
            qxjsonconfig::getConfigFilePath();
            ADD_FAILURE() << "getConfigFilePath succeeded";
        } catch (const qxerr::Exception& e) {
            EXPECT_EQ(e.code(), -52006);
        }
    }
}

}  // namespace
