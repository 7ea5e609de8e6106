// The "sync://" parser over arbitrary bytes: it either accepts a name whose
// parts satisfy its rules or rejects it with the one code, nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tamsa.h>

#include "support/ExceptionBase.h"
#include "tidex/TidexUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    bool valid = false;
    try {
        tamsa::TidexUri uri(name);
        valid = true;
        if (uri.getName().empty() || uri.getRawHost().empty() || uri.getName().find('/') != std::string::npos ||
            tamsa::toLowerString(uri.getScheme()) != "sync")
            std::abort();
        // The host is the raw host, or what its brackets hold: nothing else
        // of the raw host is dropped.
        if (uri.getHost() != uri.getRawHost() && "[" + uri.getHost() + "]" != uri.getRawHost())
            std::abort();
        tamsa::bracketIpv6Host(uri.getHost());
    } catch (const qxerr::ExceptionBase& e) {
        if (e.code() != tamsaerr_invalidResourceNameFormat)
            std::abort();
    }
    if (tamsa::TidexUri::isValid(name) != valid)
        std::abort();
    // The factory takes every valid name by its scheme.
    if (valid && !tamsa::TidexUri::hasSyncScheme(name))
        std::abort();
    return 0;
}
