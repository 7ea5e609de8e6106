// Directory tables of their own, built from the relocation stand-in with the
// setting each test gives it. The stand-in is held open for the whole
// process, so its log of the names asked survives each table's unload.
#include "config/StdPathTable.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "unit/support/StatusJson.h"

namespace {

using statusjson::OwnedStatus;

// The fixture and the tables open the library by the same name, so both reach one loaded copy and
// its single log.
constexpr char kLibrary[] = "libqxrelocations.so.0";

struct Variable {
    const char* name;
    const char* value;
};

// In table order.
const Variable kDefaults[] = {
    {"prefixdir", "/usr"},
    {"execprefixdir", "/usr"},
    {"bindir", "/usr/bin"},
    {"sbindir", "/usr/sbin"},
    {"libdir", "/usr/lib"},
    {"lib32dir", "/usr/lib"},
    {"lib64dir", "/usr/lib64"},
    {"nativelibdir", "/usr/lib64"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"},
    {"libexecdir", "/usr/libexec"},
    {"sharedstatedir", "/var/lib"},
    {"datarootdir", "/usr/share"},
    {"datadir", "/usr/share"},
    {"sysconfdir", "/etc"},
    {"localstatedir", "/var"},
    {"runstatedir", "/var/run"},
    {"includedir", "/usr/include"},
    {"docdir", "/usr/share/doc"},
    {"initddir", "/etc/init.d"},
};

// Joins the names with commas in table order, the form in which build returns the names asked.
std::string allNames() {
    std::string names;
    for (const Variable& v : kDefaults) {
        names += names.empty() ? "" : ",";
        names += v.name;
    }
    return names;
}

class StdPathTableTest : public testing::Test {
protected:
    void SetUp() override {
        // The loader counts references, so a table that closes its own handle does not unload the
        // library while this one is held. Without it the log would be lost and asked_ would point
        // into unmapped code.
        standIn_ = dlopen(kLibrary, RTLD_NOW);
        ASSERT_NE(standIn_, nullptr) << dlerror();
        asked_ = reinterpret_cast<const char* (*)()>(dlsym(standIn_, "sim_relocationsAsked"));
        ASSERT_NE(asked_, nullptr);
    }
    // Runs even after a fatal failure in SetUp, hence the null check. The variable is cleared so
    // that the setting does not reach the next test.
    void TearDown() override {
        unsetenv("SIM_RELOCATIONS");
        if (standIn_ != nullptr) {
            dlclose(standIn_);
        }
    }

    // The names a table built under this setting asked for, and the table.
    std::string build(const char* relocations, std::unique_ptr<qxpth::StdPathTable>& table) {
        // A null pointer means that the variable is not set at all, which is a different case from
        // an empty text.
        if (relocations != nullptr) {
            setenv("SIM_RELOCATIONS", relocations, 1);
        } else {
            unsetenv("SIM_RELOCATIONS");
        }
        // The log grows across tables, so the names asked by the new table are what was added
        // after this point. It is copied into a string because the library may change its buffer
        // during the build.
        const std::string before = asked_();
        table = std::make_unique<qxpth::StdPathTable>(kLibrary);
        const std::string after = asked_();
        std::string names = after.substr(before.size());
        // Drops the comma that joins the new names to older ones: a log that goes from "a,b" to
        // "a,b,c" yields ",c", and so "c". The first table of a process finds an empty log and has
        // no such comma.
        return names.empty() || names[0] != ',' ? names : names.substr(1);
    }

    // Uses a new status for each call, since a lookup does nothing when its status already holds
    // an error. If the lookup fails, the placeholder is returned, so the caller's comparison fails
    // as well.
    static std::string lookup(const qxpth::StdPathTable& table, const char* name) {
        OwnedStatus status;
        std::string value = "<none>";
        table.lookup(name, value, status.status);
        EXPECT_EQ(status.status.code, 0) << name;
        return value;
    }

    void* standIn_ = nullptr;
    const char* (*asked_)() = nullptr;
};

TEST_F(StdPathTableTest, WithoutRelocationsEveryVariableHasItsDefault) {
    // The last setting covers a name that is not in the table, which is never asked for, and an
    // empty value, which leaves the default in place.
    for (const char* relocations : {static_cast<const char*>(nullptr), "", "unknowndir=/x;sharedstatedir="}) {
        SCOPED_TRACE(relocations != nullptr ? relocations : "unset");
        std::unique_ptr<qxpth::StdPathTable> table;
        EXPECT_EQ(build(relocations, table), allNames());
        EXPECT_EQ(table->status().code, 0);
        for (const Variable& v : kDefaults) {
            EXPECT_EQ(lookup(*table, v.name), v.value) << v.name;
        }
    }
}

TEST_F(StdPathTableTest, RelocatedVariablesTakeTheLibrarysText) {
    std::unique_ptr<qxpth::StdPathTable> table;
    // The setting names sharedstatedir twice, and the first value is the one expected.
    build("sharedstatedir=/opt/state;lib32dir=/opt/lib32;initddir#;prefixdir=/p;sharedstatedir=/second", table);
    EXPECT_EQ(table->status().code, 0);
    EXPECT_EQ(lookup(*table, "sharedstatedir"), "/opt/state");
    EXPECT_EQ(lookup(*table, "lib32dir"), "/opt/lib32");
    EXPECT_EQ(lookup(*table, "prefixdir"), "/p");
    // A relocated prefixdir does not move the other directories: each default is a full path of
    // its own and is not derived from the prefix.
    EXPECT_EQ(lookup(*table, "libdir"), "/usr/lib");
    // Filled to the last byte without a NUL: the value is those 255 bytes.
    EXPECT_EQ(lookup(*table, "initddir"), std::string(255, 'x'));
}

TEST_F(StdPathTableTest, AFailureStopsTheRelocationAndIsKept) {
    std::unique_ptr<qxpth::StdPathTable> table;
    // The mark after bindir makes that query fail. The names asked end there, so sbindir and
    // sharedstatedir keep their defaults although the setting has values for them.
    EXPECT_EQ(build("prefixdir=/p;bindir!;sharedstatedir=/opt/state;sbindir=/s", table),
              "prefixdir,execprefixdir,bindir");
    EXPECT_EQ(table->status().code, -52006);
    EXPECT_EQ(table->status().json, nullptr) << "no detail";
    // Relocated before the failure; defaults from the failing name on.
    EXPECT_EQ(lookup(*table, "prefixdir"), "/p");
    EXPECT_EQ(lookup(*table, "bindir"), "/usr/bin");
    EXPECT_EQ(lookup(*table, "sbindir"), "/usr/sbin");
    EXPECT_EQ(lookup(*table, "sharedstatedir"), "/var/lib");
}

TEST_F(StdPathTableTest, NamesAreComparedByteForByte) {
    std::unique_ptr<qxpth::StdPathTable> table;
    build(nullptr, table);
    for (const char* name : {"SharedStateDir", "sharedstatedi", "sharedstatedirx", "", " sharedstatedir"}) {
        SCOPED_TRACE(name);
        OwnedStatus status;
        std::string value = "untouched";
        table->lookup(name, value, status.status);
        // An unknown name is an error of the lookup alone, and the output string is left as the
        // caller had it.
        EXPECT_EQ(status.status.code, -52008);
        EXPECT_EQ(value, "untouched");
    }
}

TEST_F(StdPathTableTest, ALookupWithAnErrorInItsStatusDoesNothing) {
    std::unique_ptr<qxpth::StdPathTable> table;
    build(nullptr, table);
    OwnedStatus status;
    qxerr_setCode(status.get(), -7);
    std::string value = "untouched";
    table->lookup("sharedstatedir", value, status.status);
    // This name is unknown and would give -52008 with a clean status, so the -7 found below shows
    // that the earlier error is not overwritten.
    table->lookup("SharedStateDir", value, status.status);
    EXPECT_EQ(status.status.code, -7);
    EXPECT_EQ(value, "untouched");
}

// Does not use the fixture, because the handle held there would keep the library loaded and make
// the last check fail.
TEST(StdPathTableLoading, TheTableUnloadsTheLibraryAndIgnoresAMissingOne) {
    // The setting is the same for all three cases, so only a library that can be used may change
    // the value from its default.
    setenv("SIM_RELOCATIONS", "sharedstatedir=/opt/state", 1);
    const struct {
        const char* library;
        const char* state;
    } cases[] = {
        {kLibrary, "/opt/state"},
        {"libqxrelocations-missing.so.0", "/var/lib"},
        {STDPATH_LACKING_LIBRARY, "/var/lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        qxpth::StdPathTable table(c.library);
        EXPECT_EQ(table.status().code, 0);
        OwnedStatus status;
        std::string value;
        table.lookup("sharedstatedir", value, status.status);
        EXPECT_EQ(value, c.state);
        // With RTLD_NOLOAD, dlopen returns a handle only for a library that is already loaded. The
        // table is still alive here, so it must have closed the library by the end of its
        // constructor rather than in its destructor.
        EXPECT_EQ(dlopen(c.library, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    }
    unsetenv("SIM_RELOCATIONS");
}

}  // namespace
