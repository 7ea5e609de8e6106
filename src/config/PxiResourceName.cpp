/*
 * Turns a PXI or PCI descriptor into a record by moving a cursor over the text.
 * parsePxiResourceName resets the record, takes the prefix and board number, and settles the
 * MEMACC and BACKPLANE endings before it strips an INSTR ending and tries the remaining address
 * forms. The read helpers advance the cursor past what they accept, and validatePxiResourceName
 * decides on the ranges of whichever form matched. The board number must be 0 by then, which the
 * legacy form arranges by moving it into the bus.
 */
#include "config/PxiResourceName.h"

#include <cctype>
#include <cstring>

namespace qxjsonconfig {

namespace {

constexpr uint64_t kUnsignedLimit = 65536;  // unsigned fields stay below
constexpr uint64_t kSignedLimit = 32768;    // magnitude of signed fields
// Numbers are read by their true value; anything this large is out of every
// field's range, so accumulation stops there instead of wrapping.
constexpr uint64_t kSaturated = uint64_t{1} << 32;
constexpr std::size_t kMaxPathList = 239;

// A read position over [at, end).
struct Cursor {
    const char* at;
    const char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - at); }
    bool atEnd() const { return at == end; }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The cast keeps bytes above 127 from reaching toupper as negative values, for which its behaviour
// is undefined. The second argument must already be upper case.
bool sameUpper(char c, char upper) { return std::toupper(static_cast<unsigned char>(c)) == upper; }

// The caller checks first that n characters are there; no end is looked at here.
bool matchesUpper(const char* text, const char* upper, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!sameUpper(text[i], upper[i])) {
            return false;
        }
    }
    return true;
}

bool endsWithKeyword(const Cursor& text, const char* upper) {
    const std::size_t n = std::strlen(upper);
    return text.left() >= n && matchesUpper(text.end - n, upper, n);
}

// A keyword in any case, followed by at least one character.
bool readKeyword(Cursor& c, const char* upper) {
    const std::size_t n = std::strlen(upper);
    // A text of exactly the keyword's length fails too, so SLOT with no number behind it is no
    // match. On failure the cursor stays put and another keyword can be tried there.
    if (c.left() <= n || !matchesUpper(c.at, upper, n)) {
        return false;
    }
    c.at += n;
    return true;
}

// A separator, exactly.
bool readSeparator(Cursor& c, const char* separator) {
    const std::size_t n = std::strlen(separator);
    if (c.left() < n || std::memcmp(c.at, separator, n) != 0) {
        return false;
    }
    c.at += n;
    return true;
}

// One or more digits; the value saturates at kSaturated.
bool readNumber(Cursor& c, uint64_t& value) {
    if (c.atEnd() || !isDigit(*c.at)) {
        return false;
    }
    value = 0;
    for (; !c.atEnd() && isDigit(*c.at); ++c.at) {
        // Below 2^32 one more digit gives less than 2^36, so the 64-bit product cannot wrap. Once
        // clamped, the remaining digits are still consumed, which leaves the cursor behind the
        // whole number.
        if (value < kSaturated) {
            value = value * 10 + static_cast<uint64_t>(*c.at - '0');
        }
        if (value > kSaturated) {
            value = kSaturated;
        }
    }
    return true;
}

bool readUnsigned(Cursor& c, uint16_t& field) {
    uint64_t value = 0;
    if (!readNumber(c, value) || value >= kUnsignedLimit) {
        return false;
    }
    field = static_cast<uint16_t>(value);
    return true;
}

// The sign is read apart from the digits, so -32767 to 32767 is accepted and -32768 is not.
bool readSigned(Cursor& c, int16_t& field) {
    const bool negative = readSeparator(c, "-");
    uint64_t magnitude = 0;
    if (!readNumber(c, magnitude) || magnitude >= kSignedLimit) {
        return false;
    }
    const int32_t value = static_cast<int32_t>(magnitude);
    field = static_cast<int16_t>(negative ? -value : value);
    return true;
}

int32_t validatePxiResourceName(const PxiResourceName& record) {
    if (record.boardNumber != 0) {
        return kPxiInterfaceNotConfigured;
    }
    // The widths of a PCI address: 8 bits of bus, 5 of device and 3 of function. Forms that read
    // none of them keep the zeros and pass.
    if (record.bus > 255 || record.device > 31 || record.function > 7) {
        return kPxiInvalidResourceName;
    }
    const bool hasChassis =
        record.form == kPxiChassisSlot || record.form == kPxiChassisSlotIndex || record.form == kPxiBackplane;
    if (hasChassis && record.chassis <= 0) {
        return kPxiInvalidResourceName;
    }
    if (record.form == kPxiChassisSlot || record.form == kPxiChassisSlotIndex) {
        // As unsigned, a negative slot becomes large, -1 turning into 65535, so the upper bound
        // refuses it.
        const uint16_t slot = static_cast<uint16_t>(record.slot);
        if (slot < 1 || slot > 18) {
            return kPxiInvalidResourceName;
        }
    }
    return 0;
}

int32_t parsePxiResourcePrefix(Cursor& c, PxiResourceName& record) {
    if (c.left() < 3 || !(matchesUpper(c.at, "PXI", 3) || matchesUpper(c.at, "PCI", 3))) {
        return kPxiInvalidResourceName;
    }
    c.at += 3;
    if (c.atEnd()) {
        return kPxiInvalidResourceName;
    }
    uint64_t board = 0;
    if (readNumber(c, board) && !c.atEnd()) {
        // A board number out of range is ignored.
        record.boardNumber = board < kUnsignedLimit ? static_cast<uint16_t>(board) : 0;
    }
    if (!readSeparator(c, "::")) {
        return kPxiInvalidResourceName;
    }
    record.interfaceType = kPxiInterfaceType;
    return 0;
}

// bus "-" device ["." function]
bool parsePxiBusDevice(Cursor& c, PxiResourceName& record) {
    if (!readUnsigned(c, record.bus) || !readSeparator(c, "-") || !readUnsigned(c, record.device)) {
        return false;
    }
    record.function = 0;
    if (!c.atEnd() && !(readSeparator(c, ".") && readUnsigned(c, record.function))) {
        return false;
    }
    record.form = kPxiBusDevice;
    return c.atEnd();
}

// device ["::" function], on the bus the board number names
bool parsePxiLegacyDevice(Cursor& c, PxiResourceName& record) {
    record.bus = record.boardNumber;
    if (!readUnsigned(c, record.device)) {
        return false;
    }
    record.function = 0;
    if (!c.atEnd() && !(readSeparator(c, "::") && readUnsigned(c, record.function))) {
        return false;
    }
    record.form = kPxiLegacyDevice;
    record.boardNumber = 0;
    return c.atEnd();
}

// "CHASSIS" chassis "::" "SLOT" slot ["::" "FUNC" function | "::" "INDEX" index]
bool parsePxiChassisSlot(Cursor& c, PxiResourceName& record) {
    if (!readKeyword(c, "CHASSIS") || !readSigned(c, record.chassis) || !readSeparator(c, "::") ||
        !readKeyword(c, "SLOT") || !readSigned(c, record.slot)) {
        return false;
    }
    record.form = kPxiChassisSlot;
    record.function = 0;
    if (c.atEnd()) {
        return true;
    }
    if (!readSeparator(c, "::")) {
        return false;
    }
    if (readKeyword(c, "FUNC")) {
        return readUnsigned(c, record.function) && c.atEnd();
    }
    if (readKeyword(c, "INDEX")) {
        record.form = kPxiChassisSlotIndex;
        return readUnsigned(c, record.index) && c.atEnd();
    }
    return false;
}

// digits, "," and "." with at least one ","
int32_t parsePxiPathList(Cursor& c, PxiResourceName& record) {
    // The character loop below would accept 3.4 as well; this check refuses it for want of a
    // comma.
    if (std::memchr(c.at, ',', c.left()) == nullptr) {
        return kPxiInvalidResourceName;
    }
    const char* start = c.at;
    while (!c.atEnd() && (isDigit(*c.at) || *c.at == ',' || *c.at == '.')) {
        ++c.at;
    }
    const std::size_t taken = static_cast<std::size_t>(c.at - start);
    if (taken < 1 || taken > kMaxPathList || !c.atEnd()) {
        return kPxiInvalidResourceName;
    }
    record.pathList.assign(start, taken);
    record.form = kPxiPathList;
    return validatePxiResourceName(record);
}

// The first of the first three forms that parses and validates wins;
// otherwise the path-list form decides.
int32_t parsePxiAddress(const Cursor& address, PxiResourceName& record) {
    using Parser = bool (*)(Cursor&, PxiResourceName&);
    for (Parser parse : {Parser{parsePxiBusDevice}, Parser{parsePxiLegacyDevice}, Parser{parsePxiChassisSlot}}) {
        // Each form works on its own copies, so what a failed one read does not reach the next. A
        // failed validation also just moves on: PXI1::3-4 parses as bus and device, is refused for
        // board 1, and ends as an invalid name because the path list finds no comma.
        Cursor c = address;
        PxiResourceName attempt = record;
        if (parse(c, attempt) && validatePxiResourceName(attempt) == 0) {
            record = attempt;
            return 0;
        }
    }
    Cursor c = address;
    return parsePxiPathList(c, record);
}

}  // namespace

int32_t parsePxiResourceName(const char* text, std::size_t length, PxiResourceName& record) {
    record = PxiResourceName{};
    if (text == nullptr) {
        return kPxiInvalidResourceName;
    }
    Cursor c{text, text + length};
    if (const int32_t status = parsePxiResourcePrefix(c, record); status != 0) {
        return status;
    }

    // Tested before an INSTR ending is removed, so MEMACC must directly follow the prefix and end
    // the text.
    if (endsWithKeyword(c, "MEMACC")) {
        if (c.left() != 6) {
            return kPxiInvalidResourceName;
        }
        record.form = kPxiMemoryAccess;
        return validatePxiResourceName(record);
    }
    if (c.left() >= 11 && endsWithKeyword(c, "::BACKPLANE")) {
        // Without the eleven characters of the ending, 2::BACKPLANE leaves 2, which must be a
        // chassis number and nothing more.
        Cursor chassis{c.at, c.end - 11};
        if (!readSigned(chassis, record.chassis) || !chassis.atEnd()) {
            return kPxiInvalidResourceName;
        }
        record.form = kPxiBackplane;
        return validatePxiResourceName(record);
    }
    if (c.left() >= 7 && endsWithKeyword(c, "::INSTR")) {
        c.end -= 7;
    }
    return parsePxiAddress(c, record);
}

}  // namespace qxjsonconfig
