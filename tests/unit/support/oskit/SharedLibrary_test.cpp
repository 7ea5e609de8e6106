/*
 * Loads a small fixture library through SharedLibrary and checks file naming, symbol lookup and
 * unloading. The fixture's constructed and destroyed counters, along with isLoaded(), reveal
 * whether the loader's reference count really reached zero, which the object alone cannot tell.
 * Load failures stay silent until a required symbol is asked for, and only then does a PosixError
 * appear.
 */
#include "support/oskit/SharedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "LoadFixture.h"
#include "support/oskit/PosixError.h"

namespace {

using SharedLibraryTest = loadfixture::Unloaded;

using qx::oskit::WideString;
using qx::oskit::osdep::PosixError;
using qx::oskit::osdep::SharedLibrary;

// Widens byte by byte, which is right only for ASCII paths.
WideString widen(const char* text) {
    const std::string narrow(text);
    return WideString(std::wstring(narrow.begin(), narrow.end()).c_str());
}

std::wstring text(const WideString& s) { return std::wstring(s.begin(), s.end()); }

TEST_F(SharedLibraryTest, LibraryFileName) {
    // A plain name gets "lib" and ".so" around its last component only, so the dot in "/opt/x.d/"
    // does not matter. Names that already have the library form, end in a slash or are empty stay
    // as they are; a doubled slash before the name collapses to one.
    const struct {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"foo", L"libfoo.so"},
        {L"/opt/x/foo", L"/opt/x/libfoo.so"},
        {L"/foo", L"/libfoo.so"},
        {L"a//foo", L"a/libfoo.so"},
        {L"/opt/x.d/foo", L"/opt/x.d/libfoo.so"},
        {L"libcurlport.so.13", L"libcurlport.so.13"},
        {L"/opt/lib/libqxsslinit.so.13", L"/opt/lib/libqxsslinit.so.13"},
        {L"/opt/x/", L"/opt/x/"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(SharedLibrary::libraryFileName(WideString(c.name))), c.expected) << std::wstring(c.name).size();
    }
}

TEST_F(SharedLibraryTest, LoadsResolvesAndUnloadsOnDestroy) {
    {
        SharedLibrary library(widen(loadfixture::path()), true);
        ASSERT_TRUE(library.isLoaded());
        EXPECT_EQ(loadfixture::constructed, 1);
        auto answer = reinterpret_cast<loadfixture::AnswerFunction>(library.getSymbol("loadfixture_answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        // The wide and narrow overloads must find the same address.
        EXPECT_EQ(library.getSymbol(L"loadfixture_answer"), reinterpret_cast<void*>(answer));
        library.load();  // already loaded: no second reference
    }
    // An extra reference taken by the second load() would keep the library loaded here.
    EXPECT_FALSE(loadfixture::isLoaded());
    EXPECT_EQ(loadfixture::destroyed, 1);
}

TEST_F(SharedLibraryTest, WithoutUnloadOnDestroyTheLibraryStays) {
    { SharedLibrary library(widen(loadfixture::path()), false); }
    EXPECT_TRUE(loadfixture::isLoaded());
    EXPECT_EQ(loadfixture::destroyed, 0);

    // Adds a second reference to the one the first object left behind; unload() gives back only
    // this one.
    SharedLibrary again(widen(loadfixture::path()), false);
    again.unload();
    EXPECT_FALSE(again.isLoaded());
    // RTLD_NOLOAD loads nothing new but does add a reference when the library is present. Two
    // closes are therefore needed, one for this probe.
    void* leftover = dlopen(loadfixture::path(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(leftover, nullptr);
    dlclose(leftover);
    dlclose(leftover);  // the first object's reference
    EXPECT_FALSE(loadfixture::isLoaded());
}

TEST_F(SharedLibraryTest, AMissingRequiredSymbolThrowsThePosixErrorOfTheLoader) {
    SharedLibrary library(widen(loadfixture::path()), true);
    ASSERT_TRUE(library.isLoaded());
    // The second argument marks the symbol as optional, so a miss returns null.
    EXPECT_EQ(library.getSymbol("loadfixture_question", true), nullptr);
    // dlerror() hands over and clears the pending message, so null means the lookup already
    // consumed it.
    EXPECT_EQ(dlerror(), nullptr) << "an optional miss leaves no stale message";
    try {
        library.getSymbol(L"loadfixture_question");
        FAIL() << "a required symbol must throw";
    } catch (const PosixError& e) {
        // The loader reports by text, not by errno, so the system error is 0 and the code derived
        // from it is 0 too; the symbol's name is found only in the message.
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getSystemError(), 0);
        EXPECT_NE(std::string(e.what()).find("loadfixture_question"), std::string::npos) << e.what();
    }
}

TEST_F(SharedLibraryTest, ALibraryThatCannotLoadRaisesNothingUntilASymbolIsRequired) {
    SharedLibrary library(WideString(L"tamsa_no_such_library"), true);
    // The name is completed even though the load fails.
    EXPECT_EQ(text(library.name()), L"libtamsa_no_such_library.so");
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.getSymbol("anything", true), nullptr);
    EXPECT_THROW(library.getSymbol("anything"), PosixError);
    // Unloading with nothing loaded must simply return.
    library.unload();
}

TEST_F(SharedLibraryTest, AnEmptyNameLoadsNothing) {
    SharedLibrary library(WideString(L""), true);
    EXPECT_FALSE(library.isLoaded());
}

}  // namespace
