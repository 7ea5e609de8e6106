#pragma once

// PXI instrument descriptors in the syntax VISA defines for PXI resources
// (PXI0::3-4::INSTR, PXI0::CHASSIS1::SLOT4::INSTR, ...). The parser is pure:
// no allocation besides the path-list text, no locks, no global state, and
// it never reads beyond the given length, so the text need not end in a NUL.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxjsonconfig {

// VISA's invalid-resource-name status: every syntax or range error.
inline constexpr int32_t kPxiInvalidResourceName = static_cast<int32_t>(0xBFFF0012u);
// VISA's interface-number-not-configured status: a board number other than 0.
inline constexpr int32_t kPxiInterfaceNotConfigured = static_cast<int32_t>(0xBFFF00A5u);

// The VISA interface type of PXI resources.
inline constexpr uint16_t kPxiInterfaceType = 5;

// The address syntax a descriptor matched, as its record's form.
enum PxiResourceForm : int32_t {
    kPxiBusDevice = 0,         // bus "-" device ["." function]
    kPxiLegacyDevice = 1,      // device ["::" function], on the bus the board number names
    kPxiChassisSlot = 2,       // "CHASSIS" chassis "::" "SLOT" slot ["::" "FUNC" function]
    kPxiChassisSlotIndex = 3,  // "CHASSIS" chassis "::" "SLOT" slot "::" "INDEX" index
    kPxiPathList = 4,          // digits, "," and "." with at least one ","
    kPxiMemoryAccess = 5,      // "MEMACC"
    kPxiBackplane = 6,         // chassis "::BACKPLANE"
};

struct PxiResourceName {
    uint16_t interfaceType = 0;  // 5 once the prefix is accepted
    uint16_t boardNumber = 0;    // must end up 0
    int32_t form = 0;            // which address syntax matched, 0 to 6
    uint16_t bus = 0;
    uint16_t device = 0;
    uint16_t function = 0;
    int16_t chassis = -1;
    int16_t slot = -1;
    uint16_t index = 0;
    std::string pathList = {};
};

// Resets the record, parses and validates the text; returns 0,
// kPxiInvalidResourceName or kPxiInterfaceNotConfigured. After a failure the
// record holds defaults or partial results and must not be used. On
// success, forms 0 and 1 give the PCI bus, device and function; forms 2 and
// 3 give the function only from "FUNC"; forms 4 to 6 leave all three 0.
int32_t parsePxiResourceName(const char* text, std::size_t length, PxiResourceName& record);

}  // namespace qxjsonconfig
