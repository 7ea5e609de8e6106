#include "api/SessionDebugPrintOnly.h"

#include "api/qxsdbg_TraceScope.h"

namespace tamsa {

namespace {

void printLine(const qxsdbg_Location& site, const char* label, const char* format, auto value) {
    qxsdbg_VarLine line(site, label, "");
    line.print(format, line.prefix, value, line.trailer);
}

// Parameter values, by kind and type. Pointers are shown by address and
// never read; a NULL text is named, not read through.
void printTEXT(const qxsdbg_Location& site, const char* label, const char* text) {
    printLine(site, label, "%s%s%s", text != nullptr ? text : "(null)");
}
void printPASSWORD(const qxsdbg_Location& site, const char* label, const char*) {
    printLine(site, label, "%s%s%s", "********");
}
void printRESULT(const qxsdbg_Location& site, const char* label, const std::string& text) {
    printLine(site, label, "%s%s%s", text.c_str());
}
void printOUT(const qxsdbg_Location& site, const char* label, const void* address) {
    printLine(site, label, "%s%p%s", address);
}
void printHANDLE(const qxsdbg_Location& site, const char* label, const void* address) {
    printLine(site, label, "%s%p%s", address);
}
void printDATA(const qxsdbg_Location& site, const char* label, const void* address) {
    printLine(site, label, "%s%p%s", address);
}
void printVALUE(const qxsdbg_Location& site, const char* label, uint32_t value) {
    printLine(site, label, "%s%u%s", value);
}
void printVALUE(const qxsdbg_Location& site, const char* label, int32_t value) {
    printLine(site, label, "%s%d%s", value);
}
void printVALUE(const qxsdbg_Location& site, const char* label, uint16_t value) {
    printLine(site, label, "%s%hu%s", static_cast<unsigned short>(value));
}
void printVALUE(const qxsdbg_Location& site, const char* label, uint64_t value) {
    printLine(site, label, "%s%lu%s", static_cast<unsigned long>(value));
}
void printVALUE(const qxsdbg_Location& site, const char* label, double value) {
    printLine(site, label, "%s%lg%s", value);
}

}  // namespace

SessionDebugPrintOnly::SessionDebugPrintOnly() {
    static const qxsdbg_Location site{__FILE__, __LINE__, "\n"};
    qxsdbg_TraceScope scope("SessionDebugPrintOnly", site);
}

SessionDebugPrintOnly::~SessionDebugPrintOnly() {
    static const qxsdbg_Location site{__FILE__, __LINE__, "\n"};
    qxsdbg_TraceScope scope("~SessionDebugPrintOnly", site);
}

// The threshold is tested again before each parameter line. Each line's
// site is the operation's line in the operation list.
#define TAMSA_PRINTONLY_PARAM_(i, data, name, kind, type)                  \
    if (scope.opened() && qxsdbg_TraceScope::levelPrinted()) {             \
        static const qxsdbg_Location paramSite{__FILE__, __LINE__, "\n"};  \
        print##kind(paramSite, #name ": ", name);                          \
    }
#define TAMSA_PRINTONLY_BODY(name, params)                               \
    void SessionDebugPrintOnly::name(TAMSA_PARAM_DECLS(params)) {         \
        static const qxsdbg_Location site{__FILE__, __LINE__, "\n"};      \
        qxsdbg_TraceScope scope(#name, site);                             \
        TAMSA_FOR_PARAMS(TAMSA_PRINTONLY_PARAM_, ~, params)               \
    }
#define TAMSA_PRINTONLY_BODY_FEATURE(name, params) TAMSA_PRINTONLY_BODY(name, params)
#define TAMSA_PRINTONLY_BODY_ATTRIBUTE(name, params) TAMSA_PRINTONLY_BODY(name, params)
#define TAMSA_PRINTONLY_BODY_REQUIRED(name, params) TAMSA_PRINTONLY_BODY(name, params)
#define TAMSA_PRINTONLY_BODY_SELFTEST(name, params)
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_PRINTONLY_BODY_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION

std::unique_ptr<Session> createDebugPrintOnlySession(const qxjsonconfig::DeviceEntry*) {
    return std::make_unique<SessionDebugPrintOnly>();
}

}  // namespace tamsa
