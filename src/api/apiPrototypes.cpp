// Holds include/tamsa.h, which is written by hand for its readers, against
// the operation list: every dispatcher and stub must be declared there with
// the handle followed by the operation's parameters.

#include <cstddef>
#include <string>
#include <type_traits>

#include "api/SessionOperations.h"
#include "tamsa.h"

namespace {

#define TAMSA_CHECK_EXPORTED(exportName, params)                                                          \
    static_assert(std::is_same_v<decltype(&tamsa_##exportName), ViStatus (*)(ViSession TAMSA_PARAM_TYPES_AFTER(params))>, \
                  "include/tamsa.h: the prototype of tamsa_" #exportName " differs from the operation list");
#define TAMSA_CHECK_DISPATCH(exportName, params) TAMSA_CHECK_EXPORTED(exportName, params)
#define TAMSA_CHECK_STUB(exportName, params) TAMSA_CHECK_EXPORTED(exportName, params)
#define TAMSA_CHECK_TEXT(exportName, params)
#define TAMSA_CHECK_INTERNAL(exportName, params)
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_CHECK_##form(exportName, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION

// The shape of the list itself.
struct Counts {
    std::size_t operations = 0, dispatch = 0, text = 0, stub = 0, internal = 0;
};
constexpr Counts countForms() {
    Counts c;
#define TAMSA_COUNT_DISPATCH ++c.dispatch;
#define TAMSA_COUNT_TEXT ++c.text;
#define TAMSA_COUNT_STUB ++c.stub;
#define TAMSA_COUNT_INTERNAL ++c.internal;
#define TAMSA_OPERATION(name, exportName, form, fallback, params) ++c.operations; TAMSA_COUNT_##form
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION
    return c;
}
constexpr Counts kCounts = countForms();
static_assert(kCounts.operations == 84, "selfTest and the 83 device operations");
// 54 plain dispatchers, and 2 operations behind the 4 text dispatchers
static_assert(kCounts.dispatch == 54 && kCounts.text == 2, "58 dispatchers");
static_assert(kCounts.stub == 26, "26 stubs");
static_assert(kCounts.internal == 2, "the two host-text-handle operations have no exported function");

// The text dispatchers and the life-cycle functions, written by hand.
static_assert(std::is_same_v<decltype(&tamsa_GetTimeReferenceNames), ViStatus (*)(ViSession, ViInt32, ViChar*)>);
static_assert(std::is_same_v<decltype(&tamsa_GetAttributeViString),
                             ViStatus (*)(ViSession, ViConstString, ViAttr, ViInt32, ViChar*)>);
static_assert(std::is_same_v<decltype(&tamsa_GetAttributeGwTextHandle),
                             ViStatus (*)(ViSession, ViConstString, ViAttr, GwTextHandle*)>);
static_assert(std::is_same_v<decltype(&tamsa_SetAttributeGwTextHandle),
                             ViStatus (*)(ViSession, ViConstString, ViAttr, GwTextHandle*)>);
static_assert(std::is_same_v<decltype(&tamsa_init), ViStatus (*)(ViConstRsrc, ViBoolean, ViBoolean, ViSession*)>);
static_assert(std::is_same_v<decltype(&tamsa_close), ViStatus (*)(ViSession)>);

}  // namespace
