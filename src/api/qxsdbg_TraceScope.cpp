/*
 * Ties a pair of trace lines and the enter and leave hooks to a scope's lifetime. name_ stays null
 * when the level was not printed at entry, and the destructor then does nothing.
 */
#include "api/qxsdbg_TraceScope.h"

#include <exception>

qxsdbg_TraceScope::qxsdbg_TraceScope(const char* name, const qxsdbg_Location& location)
    : line_(location, "{ ", ""), uncaughtAtEntry_(std::uncaught_exceptions()) {
    if (!levelPrinted()) {
        return;
    }
    line_.print("%s%s%s", line_.prefix, name, line_.trailer);
    name_ = name;
    if (qxsdbg_settings.enter != nullptr) {
        try {
            token_ = qxsdbg_settings.enter(&line_.location, name_);
        } catch (...) {
            // The destructor does not run for a scope that failed to open,
            // and there is no token to leave with.
            printClosingLine(true);
            throw;
        }
    }
}

qxsdbg_TraceScope::~qxsdbg_TraceScope() {
    if (name_ == nullptr) {
        return;
    }
    if (qxsdbg_settings.leave != nullptr) {
        qxsdbg_settings.leave(token_);
    }
    // A count above the one at entry means an exception is unwinding this scope; a scope opened
    // during another unwinding starts at 1 and still closes plainly.
    printClosingLine(std::uncaught_exceptions() > uncaughtAtEntry_);
}

void qxsdbg_TraceScope::printClosingLine(bool leftByException) {
    line_.prefix = leftByException ? "} (uncaught_exception) " : "} ";
    line_.print("%s%s%s", line_.prefix, name_, line_.trailer);
}
