// Terminal references split into device and terminal.
#include <gtest/gtest.h>

#include <string>

#include "pxie220t/TerminalSpecifier.h"

using tamsa::pxie220t::TerminalSpecifier;

namespace {

// One expected split, with Dev1 as the local device name. The last field says whether the device
// part names that local device.
struct Split {
    const char* reference;
    const char* device;
    const char* terminal;
    const char* fullName;
    const char* fullNameLower;
    bool isLocal;
};

// Text before the first separator is dropped, text up to the second is the device, and the rest is
// the terminal, further separators included. So "x/Dev2/PFI0" gives Dev2 and PFI0, and "/Dev2/a/b"
// keeps "a/b" whole. With fewer than two separators the whole reference becomes a terminal of the
// local device: "/Dev1" turns into "/Dev1//Dev1".
TEST(TerminalSpecifier, SplitsAtTheFirstTwoSeparators) {
    const Split splits[] = {
        {"PFI0", "Dev1", "PFI0", "/Dev1/PFI0", "/dev1/pfi0", true},
        {"/DEV1/PFI0", "DEV1", "PFI0", "/DEV1/PFI0", "/dev1/pfi0", true},
        {"/Dev2/PFI0", "Dev2", "PFI0", "/Dev2/PFI0", "/dev2/pfi0", false},
        {"Dev2/PFI0", "Dev1", "Dev2/PFI0", "/Dev1/Dev2/PFI0", "/dev1/dev2/pfi0", true},
        {"x/Dev2/PFI0", "Dev2", "PFI0", "/Dev2/PFI0", "/dev2/pfi0", false},
        {"/Dev2/a/b", "Dev2", "a/b", "/Dev2/a/b", "/dev2/a/b", false},
        {"/Dev2/", "Dev2", "", "/Dev2/", "/dev2/", false},
        {"//PFI0", "", "PFI0", "//PFI0", "//pfi0", false},
        {"", "Dev1", "", "/Dev1/", "/dev1/", true},
        {"/", "Dev1", "/", "/Dev1//", "/dev1//", true},
        {"/Dev1", "Dev1", "/Dev1", "/Dev1//Dev1", "/dev1//dev1", true},
        {"/dev1/PXI_Clk10", "dev1", "PXI_Clk10", "/dev1/PXI_Clk10", "/dev1/pxi_clk10", true},
        {"/Dev10/PFI0", "Dev10", "PFI0", "/Dev10/PFI0", "/dev10/pfi0", false},
        {"/Dév1/PFI0", "Dév1", "PFI0", "/Dév1/PFI0", "/dév1/pfi0", false},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.reference);
        TerminalSpecifier specifier(s.reference, "Dev1");
        EXPECT_EQ(specifier.device, s.device);
        EXPECT_EQ(specifier.terminal, s.terminal);
        EXPECT_EQ(specifier.fullName, s.fullName);
        EXPECT_EQ(specifier.fullNameLower, s.fullNameLower);
        EXPECT_EQ(specifier.isLocal, s.isLocal);
        // The full name is rebuilt from the parts as split, so an empty device or terminal still
        // leaves its separator in place.
        EXPECT_EQ(specifier.fullName, "/" + specifier.device + "/" + specifier.terminal);
    }
    // The local test ignores case, yet the device keeps the spelling of the reference; the lowered
    // copies are separate fields.
    TerminalSpecifier upper("/DEV1/PFI0", "Dev1");
    EXPECT_EQ(upper.deviceLower, "dev1");
    EXPECT_EQ(upper.terminalLower, "pfi0");
}

TEST(TerminalSpecifier, AnEmptyDeviceIsLocalOnlyToAnEmptyDeviceName) {
    // Here the empty device is written out between two separators, while the next reference has
    // none and takes the empty local name.
    EXPECT_TRUE(TerminalSpecifier("//PFI0", "").isLocal);
    EXPECT_TRUE(TerminalSpecifier("PFI0", "").isLocal);
    // The whole name has to match: Dev1x merely starts with the local name, and Dev is merely the
    // start of it.
    EXPECT_FALSE(TerminalSpecifier("/Dev1x/PFI0", "Dev1").isLocal);
    EXPECT_FALSE(TerminalSpecifier("/Dev/PFI0", "Dev1").isLocal);
    // Only ASCII letters compare without regard to case.
    EXPECT_FALSE(TerminalSpecifier("/D\xC3\x89V/PFI0", "d\xC3\xA9v").isLocal);
}

}  // namespace
