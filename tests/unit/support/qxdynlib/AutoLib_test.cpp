/*
 * Checks that AutoLib and AutoLibWithInterface close each load they own exactly once, whether they
 * are destroyed, moved, given a new handle or unwound by an exception. The loader counts
 * references per library, so a missing close leaves the fixture loaded and a surplus one takes
 * away someone else's reference. OtherHolder makes the surplus visible by holding a reference of
 * its own, while the fixture's counters show when the library really goes.
 */
#include "support/AutoLib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "LoadFixture.h"
#include "support/AutoLibWithInterface.h"
#include "support/Exception.h"
#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"

namespace {

using AutoLibTest = loadfixture::Unloaded;
using AutoLibWithInterfaceTest = loadfixture::Unloaded;

// RTLD_NOW resolves functions at load time, so an unresolved one fails the load instead of a later
// call.
constexpr int kFlags = RTLD_NOW | RTLD_GLOBAL;

// The function pointers an owner carries next to its handle; they are valid only while the library
// stays loaded.
struct FixtureApi {
    loadfixture::AnswerFunction answer = nullptr;
};

using FixtureOwner = qxdynlib::AutoLibWithInterface<FixtureApi>;

// Builds an owner the way the library's bindings do: load into a throwing
// status, then resolve into another.
std::unique_ptr<FixtureOwner> loadFixture(const char* symbol) {
    // Owned from the start, so an exception in either step below destroys it and whatever handle
    // it already has.
    auto owner = std::make_unique<FixtureOwner>();
    {
        qxerr::ThrowingStatus status;
        owner->setHandle(qxdynlib_load(loadfixture::path(), kFlags, &status));
    }
    {
        // By now the owner holds the handle, so a missing symbol that throws here also closes the
        // library on the way out.
        qxerr::ThrowingStatus status;
        owner->interface().answer =
            reinterpret_cast<loadfixture::AnswerFunction>(qxdynlib_getSymbol(owner->handle(), symbol, &status));
    }
    return owner;
}

// Another holder of the library keeps a reference of its own; an owner
// that closed twice would take that one away.
class OtherHolder {
public:
    OtherHolder() : handle_(dlopen(loadfixture::path(), kFlags)) {}
    ~OtherHolder() { release(); }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;
    void release() {
        if (handle_ != nullptr) {
            // The member is cleared as part of the close, so a release() followed by the
            // destructor closes only once.
            dlclose(std::exchange(handle_, nullptr));
        }
    }

private:
    void* handle_;
};

TEST_F(AutoLibWithInterfaceTest, ResolvedOwnerWorksAndClosesItsLoadExactlyOnce) {
    auto owner = loadFixture("loadfixture_answer");
    ASSERT_NE(owner->interface().answer, nullptr);
    EXPECT_EQ(owner->interface().answer(), 42);

    // Opened while the owner still has its load, which makes two references. A double close by the
    // owner would unload the library at the reset.
    OtherHolder other;
    owner.reset();
    EXPECT_TRUE(loadfixture::isLoaded());
    EXPECT_EQ(loadfixture::destroyed, 0);

    other.release();
    EXPECT_EQ(loadfixture::destroyed, 1);
    EXPECT_FALSE(loadfixture::isLoaded());
}

TEST_F(AutoLibWithInterfaceTest, AFailedResolutionClosesTheLibrary) {
    try {
        loadFixture("loadfixture_question");
        FAIL() << "a missing symbol must throw";
    } catch (const qxerr::Exception& e) {
        EXPECT_EQ(e.code(), -52005);
        EXPECT_NE(std::string(e.what()).find("loadfixture_question"), std::string::npos);
    }
    // One construction and one destruction prove that the library was really loaded and then
    // closed, not just never opened.
    EXPECT_EQ(loadfixture::constructed, 1);
    EXPECT_EQ(loadfixture::destroyed, 1);
    EXPECT_FALSE(loadfixture::isLoaded());
}

TEST_F(AutoLibWithInterfaceTest, AFailedLoadThrowsAndClosesNothing) {
    auto build = [] {
        auto owner = std::make_unique<FixtureOwner>();
        qxerr::ThrowingStatus status;
        owner->setHandle(qxdynlib_load("libtamsa-no-such-library.so.7", kFlags, &status));
        return owner;
    };
    // The owner goes with a NULL handle; the loader crashes on dlclose(NULL).
    EXPECT_THROW(build(), qxerr::Exception);
}

TEST_F(AutoLibTest, DestroyingAnEmptyOwnerClosesNothing) {
    // The loader crashes on dlclose(NULL), so getting past these is the test.
    { qxdynlib::AutoLib empty; }
    { FixtureOwner empty; }
    qxdynlib::AutoLib lib(dlopen(loadfixture::path(), kFlags));
    // Replacing the handle with null must close the current load and leave the destructor nothing
    // to do.
    lib.setHandle(nullptr);
    EXPECT_FALSE(loadfixture::isLoaded());
}

TEST_F(AutoLibTest, DestroyingClosesItsLoadExactlyOnce) {
    OtherHolder other;
    {
        qxdynlib::AutoLib lib(dlopen(loadfixture::path(), kFlags));
        ASSERT_NE(lib.handle(), nullptr);
    }
    EXPECT_TRUE(loadfixture::isLoaded());
    other.release();
    EXPECT_FALSE(loadfixture::isLoaded());
    EXPECT_EQ(loadfixture::destroyed, 1);
}

TEST_F(AutoLibTest, MovingHandsTheLoadOver) {
    OtherHolder other;
    {
        qxdynlib::AutoLib first(dlopen(loadfixture::path(), kFlags));
        qxdynlib::AutoLib second(std::move(first));
        // The source must be emptied by the move, or its destructor would close the same load
        // again.
        EXPECT_EQ(first.handle(), nullptr);
        qxdynlib::AutoLib third;
        third = std::move(second);
        EXPECT_EQ(second.handle(), nullptr);
        EXPECT_NE(third.handle(), nullptr);
    }
    EXPECT_TRUE(loadfixture::isLoaded()) << "three owners, one load: one close";
    other.release();
    EXPECT_FALSE(loadfixture::isLoaded());
}

TEST_F(AutoLibTest, ANewHandleClosesThePreviousLoadEvenWhenTheValueRepeats) {
    {
        qxdynlib::AutoLib lib(dlopen(loadfixture::path(), kFlags));
        // The handle is the same but the reference count is now two, so equal values still stand
        // for two loads.
        void* again = dlopen(loadfixture::path(), kFlags);
        ASSERT_EQ(again, lib.handle()) << "the loader hands out the same handle for a second load";
        // Must close the earlier load although the value does not change: the count drops to one,
        // and the destructor takes the last. Skipping equal handles would leave the library
        // loaded.
        lib.setHandle(again);
    }
    EXPECT_FALSE(loadfixture::isLoaded());
    EXPECT_EQ(loadfixture::destroyed, 1);
}

TEST_F(AutoLibTest, ReleaseGivesTheHandleUpWithoutClosing) {
    void* handle = nullptr;
    {
        qxdynlib::AutoLib lib(dlopen(loadfixture::path(), kFlags));
        // From here on the caller has to close the handle, which is why the library survives the
        // block.
        handle = lib.release();
        EXPECT_EQ(lib.handle(), nullptr);
    }
    EXPECT_TRUE(loadfixture::isLoaded());
    dlclose(handle);
    EXPECT_FALSE(loadfixture::isLoaded());
}

}  // namespace
