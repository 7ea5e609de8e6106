#pragma once

// A session that stands for no hardware and no service: every operation
// prints its name and arguments as debug lines and succeeds without touching
// any output. Its self test is the base's.

#include <memory>

#include "api/Session.h"

namespace qxjsonconfig {
class DeviceEntry;
}

#define TAMSA_PRINTONLY_DECL_FEATURE(name, params) void name(TAMSA_PARAM_DECLS(params)) override;
#define TAMSA_PRINTONLY_DECL_ATTRIBUTE(name, params) void name(TAMSA_PARAM_DECLS(params)) override;
#define TAMSA_PRINTONLY_DECL_REQUIRED(name, params) void name(TAMSA_PARAM_DECLS(params)) override;
#define TAMSA_PRINTONLY_DECL_SELFTEST(name, params)

namespace tamsa {

class SessionDebugPrintOnly : public Session {
public:
    SessionDebugPrintOnly();
    ~SessionDebugPrintOnly() override;

#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_PRINTONLY_DECL_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION
};

// The initial test-session factory; the entry (NULL, or a simulated
// device's) is not read.
std::unique_ptr<Session> createDebugPrintOnlySession(const qxjsonconfig::DeviceEntry* entry);

}  // namespace tamsa
