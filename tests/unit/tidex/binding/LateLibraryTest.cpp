// The client library absent at the first attempt and present at the next.
#include "tidex/dynlib/TdmClientLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <tamsa.h>

#include "tidex/TidexSession.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using qxtidex::dynlib::loadTdmClientLibrary;
using tidextest::raisedBy;

// The loader path of this entry names an empty folder: the library is
// absent until the test puts it there.
TEST(MissingClientLibraryTest, AbsentLibraryIsLoadedByALaterAttempt) {
    const char* folder = std::getenv("TDM_LATE_FOLDER");
    ASSERT_NE(folder, nullptr);
    namespace fs = std::filesystem;
    const fs::path target = fs::path(folder) / "libqxtdm_clientapi.so.1";
    fs::create_directories(folder);
    fs::remove(target);

    tidextest::Raised raised = raisedBy([] { loadTdmClientLibrary(); });
    EXPECT_EQ(raised.code, -52005);
    EXPECT_EQ(raised.text({"qxdynlib_debug", "debug"}), "failed to qxdynlib_load library");
    EXPECT_EQ(raised.text({"qxdynlib_debug", "path"}), "libqxtdm_clientapi.so.1");
    EXPECT_NE(raised.text({"internal_error", "string"}), "<absent>");
    // The manager factory reports it as a load failure, without the loader's detail.
    raised = raisedBy([] { tamsa::TidexSession::createTidexManager("sync://localhost/system"); });
    EXPECT_EQ(raised.code, tamsaerr_libLoadFailure);
    EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "createTidexManager");
    EXPECT_EQ(raised.member({"qxdynlib_debug"}), nullptr);

    fs::copy_file(fs::path(std::getenv("TAMSA_BINARY_DIR")) / "platform/lib/libqxtdm_clientapi.so.1", target);
    std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> library;
    EXPECT_NO_THROW(library = loadTdmClientLibrary());
    EXPECT_TRUE(library && library->interface().has_adjustTime());
    EXPECT_NE(tamsa::TidexSession::createTidexManager("sync://localhost/system"), nullptr);
}

} // namespace
