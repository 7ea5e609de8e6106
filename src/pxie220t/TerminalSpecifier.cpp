/*
 * Splits a terminal reference into device and terminal, rebuilds the full path from the two parts
 * and keeps lower-case copies of all three strings. The constructor's steps run in a fixed order
 * because each reads what the one before it stored.
 */
#include "pxie220t/TerminalSpecifier.h"

#include "support/utils.h"

namespace tamsa::pxie220t {
namespace {

constexpr char terminalPathSeparator[] = "/";

}  // namespace

std::string terminalLowerCase(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = asciiToLower(c);
    return lower;
}

bool terminalEqualsIgnoringCase(const std::string& left, const std::string& right) {
    // For ASCII, equal after upper-casing is equal after lower-casing.
    return left.size() == right.size() && terminalLowerCase(left) == terminalLowerCase(right);
}

TerminalSpecifier::TerminalSpecifier(const std::string& reference, const std::string& deviceName) {
    split(reference, deviceName);
    makeFullName();
    makeLowerCase();
    isLocal = terminalEqualsIgnoringCase(device, deviceName);
}

void TerminalSpecifier::split(const std::string& reference, const std::string& deviceName) {
    device = deviceName;
    terminal = reference;
    const size_t first = reference.find(terminalPathSeparator);
    if (first == std::string::npos) return;
    // In "/Dev1/PFI0" the separators stand at 0 and 5, so the device is the four characters from 1
    // and the terminal starts at 6. Text before the first separator is dropped; a third separator
    // stays in the terminal.
    const size_t second = reference.find(terminalPathSeparator, first + 1);
    // One separator only ("Dev1/PFI0"): a terminal name on the session's device.
    if (second == std::string::npos) return;
    device = reference.substr(first + 1, second - first - 1);
    terminal = reference.substr(second + 1);
}

void TerminalSpecifier::makeFullName() { fullName = terminalPathSeparator + device + terminalPathSeparator + terminal; }

void TerminalSpecifier::makeLowerCase() {
    deviceLower = terminalLowerCase(device);
    terminalLower = terminalLowerCase(terminal);
    fullNameLower = terminalLowerCase(fullName);
}

}  // namespace tamsa::pxie220t
