#include "api/qxsdbg_TraceScope.h"

#include <exception>

qxsdbg_TraceScope::qxsdbg_TraceScope(const char* name, const qxsdbg_Location& location) noexcept
    : line_(location, "{ ", ""), uncaughtAtEntry_(std::uncaught_exceptions()) {
    if (!levelPrinted()) {
        return;
    }
    name_ = name;
    line_.print("%s%s%s", line_.prefix, name_, line_.trailer);
    if (qxsdbg_settings.enter != nullptr) {
        token_ = qxsdbg_settings.enter(&line_.location, name_);
    }
}

qxsdbg_TraceScope::~qxsdbg_TraceScope() {
    if (name_ == nullptr) {
        return;
    }
    if (qxsdbg_settings.leave != nullptr) {
        qxsdbg_settings.leave(token_);
    }
    line_.prefix = std::uncaught_exceptions() > uncaughtAtEntry_ ? "} (uncaught_exception) " : "} ";
    line_.print("%s%s%s", line_.prefix, name_, line_.trailer);
}
