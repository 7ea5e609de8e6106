#pragma once

// A traced scope: prints "{ " and its name when it opens and "} " and its
// name when it closes ("} (uncaught_exception) " when an exception leaves
// it), at level 0x2000, calling the enter and leave hooks in between. When
// the threshold is above the level the scope is not opened: nothing is
// printed and no hook is called.

#include <cstdint>

#include "support/qxsdbg.h"

class qxsdbg_TraceScope {
public:
    static constexpr int32_t kLevel = 0x2000;

    // A failing output or enter hook passes its exception on; an opening
    // line already printed is closed first.
    qxsdbg_TraceScope(const char* name, const qxsdbg_Location& location);
    qxsdbg_TraceScope(const qxsdbg_TraceScope&) = delete;
    qxsdbg_TraceScope& operator=(const qxsdbg_TraceScope&) = delete;
    ~qxsdbg_TraceScope();

    bool opened() const noexcept { return name_ != nullptr; }

    // Whether lines of the scope's level are printed now.
    static bool levelPrinted() noexcept { return qxsdbg_settings.threshold <= kLevel; }

private:
    void printClosingLine(bool leftByException);

    qxsdbg_VarLine line_;
    const char* name_ = nullptr;
    intptr_t token_ = 0;
    int uncaughtAtEntry_ = 0;
};
