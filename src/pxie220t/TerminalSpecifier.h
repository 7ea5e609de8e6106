#pragma once

// A terminal reference split into device and terminal: "/Dev1/PFI0", or a
// bare "PFI0" on the session's own module. Nothing is checked against the
// catalogue here.

#include <string>

namespace tamsa::pxie220t {

// Lower case as the catalogue compares terminal names: by the classic
// locale, so ASCII letters only.
std::string terminalLowerCase(const std::string& text);
// Equal without regard to case in the same sense: the same length and equal
// after that mapping.
bool terminalEqualsIgnoringCase(const std::string& left, const std::string& right);

class TerminalSpecifier {
public:
    // reference: the text as the caller gave it; deviceName: the alias of
    // the session's module. Fails only for lack of memory.
    TerminalSpecifier(const std::string& reference, const std::string& deviceName);

    std::string device;
    std::string deviceLower;
    std::string terminal;
    std::string terminalLower;
    std::string fullName;  // "/" device "/" terminal
    std::string fullNameLower;
    bool isLocal = false;  // device is the session's module, ASCII case ignored

private:
    void split(const std::string& reference, const std::string& deviceName);
    void makeFullName();
    void makeLowerCase();
};

}  // namespace tamsa::pxie220t
