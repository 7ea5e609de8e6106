// The client library absent at the first open and present at the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <tamsa.h>

namespace {

// Empties the folder of the client library, checks that an open fails, then copies the library in
// and opens again in the same process, so a failed load must not be remembered.
TEST(TidexLateLibraryTest, ALaterOpenLoadsTheLibrary) {
    namespace fs = std::filesystem;
    const char* folder = std::getenv("TDM_LATE_FOLDER");
    ASSERT_NE(folder, nullptr);
    const fs::path target = fs::path(folder) / "libqxtdm_clientapi.so.1";
    fs::remove(target);

    // Starts non-zero, so that the 0 below proves the failed open cleared it.
    ViSession vi = 77;
    EXPECT_EQ(tamsa_init("system", VI_FALSE, VI_FALSE, &vi), static_cast<ViStatus>(0xBFFA4069u));
    EXPECT_EQ(vi, 0u);

    fs::copy_file(fs::path(std::getenv("TAMSA_BINARY_DIR")) / "platform/lib/libqxtdm_clientapi.so.1", target);
    ASSERT_EQ(tamsa_init("system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_NE(vi, 0u);
    EXPECT_EQ(tamsa_PersistConfig(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

} // namespace
