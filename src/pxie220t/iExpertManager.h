#pragma once

// How the 220T experts reach one another: the session hands out its own
// embedded experts. The getters take no lock and never fail.

namespace tamsa::pxie220t {

class iTerminalExpert;
class iPrivilegeExpert;
class iRoutingExpert;
class iClockGenerationExpert;

class iExpertManager {
public:
    virtual ~iExpertManager() = default;

    virtual iTerminalExpert* getTerminalExpert() = 0;
    virtual iPrivilegeExpert* getPrivilegeExpert() = 0;
    virtual iRoutingExpert* getRoutingExpert() = 0;
    virtual iClockGenerationExpert* getClockGenerationExpert() = 0;
};

}  // namespace tamsa::pxie220t
