#include "api/SessionDebugPrintOnly.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/qxsdbg_TraceScope.h"
#include "support/lumo.h"

namespace tamsa {

namespace {

// Characters of a caller's text that one parameter line shows; with the
// longest label and the mark of a cut text it stays within a debug line.
constexpr std::size_t kShownTextLength = 256;

// The UTF-8 sequence at text: its length (1 to 4) and code point, or 0
// for a byte that starts none (a stray or cut-short byte, an overlong
// form, a surrogate, a code point past U+10FFFF).
std::size_t utf8Sequence(const unsigned char* text, uint32_t& codePoint) {
    const unsigned char lead = text[0];
    std::size_t length = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, smallest = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, smallest = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, smallest = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // The terminating NUL is no continuation byte: nothing is read past it.
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// A caller's text as its parameter line shows it, so that no text can
// steer the terminal of whoever watches the lines: escaped as the status
// details escape their texts (control bytes, quotes and backslashes), and
// as "\u00XX" also the C1 control characters and each byte that is no
// UTF-8; other characters as they are. A longer text is cut after
// kShownTextLength characters with a mark that gives its length.
std::string shownText(const char* text) {
    std::string shown;
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        uint32_t codePoint = 0;
        const std::size_t length = utf8Sequence(at, codePoint);
        char unit[8] = {};
        if (length == 1) {
            const char ascii[2] = {static_cast<char>(*at), '\0'};
            *lumo_writeEscaped(unit, ascii) = '\0';
        } else if (length == 0 || codePoint < 0xA0) {
            std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(length == 0 ? *at : codePoint));
        } else {
            std::memcpy(unit, at, length);
        }
        const std::size_t unitLength = std::strlen(unit);
        if (shown.size() + unitLength > kShownTextLength) {
            shown += "... (" + std::to_string(std::strlen(text)) + " bytes, cut)";
            break;
        }
        shown += unit;
        at += length == 0 ? 1 : length;
    }
    return shown;
}

void printLine(const qxsdbg_Location& site, const char* label, const char* format, auto value) {
    qxsdbg_VarLine line(site, label, "");
    line.print(format, line.prefix, value, line.trailer);
}

// Parameter values, by kind and type. Pointers are shown by address and
// never read; a NULL text is named, not read through.
void printTEXT(const qxsdbg_Location& site, const char* label, const char* text) {
    printLine(site, label, "%s%s%s", text != nullptr ? shownText(text).c_str() : "(null)");
}
void printPASSWORD(const qxsdbg_Location& site, const char* label, const char*) {
    printLine(site, label, "%s%s%s", "********");
}
void printRESULT(const qxsdbg_Location& site, const char* label, const std::string& text) {
    printLine(site, label, "%s%s%s", shownText(text.c_str()).c_str());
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
    static const qxsdbg_Location site{QXSDBG_SITE_FILE, __LINE__, "\n"};
    qxsdbg_TraceScope scope("SessionDebugPrintOnly", site);
}

SessionDebugPrintOnly::~SessionDebugPrintOnly() {
    static const qxsdbg_Location site{QXSDBG_SITE_FILE, __LINE__, "\n"};
    qxsdbg_TraceScope scope("~SessionDebugPrintOnly", site);
}

// The threshold is tested again before each parameter line. Each line's
// site is the operation's line in the operation list.
#define TAMSA_PRINTONLY_PARAM_(i, data, name, kind, type)                         \
    if (scope.opened() && qxsdbg_TraceScope::levelPrinted()) {                    \
        static const qxsdbg_Location paramSite{QXSDBG_SITE_FILE, __LINE__, "\n"}; \
        print##kind(paramSite, #name ": ", name);                                 \
    }
#define TAMSA_PRINTONLY_BODY(name, params)                                        \
    void SessionDebugPrintOnly::name(TAMSA_PARAM_DECLS(params)) {                 \
        static const qxsdbg_Location site{QXSDBG_SITE_FILE, __LINE__, "\n"};      \
        qxsdbg_TraceScope scope(#name, site);                                     \
        TAMSA_FOR_PARAMS(TAMSA_PRINTONLY_PARAM_, ~, params)                       \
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
