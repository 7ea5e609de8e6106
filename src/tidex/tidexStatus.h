// The status codes the time-reference client raises.
#pragma once

#if __has_include(<tamsa.h>)
#include <tamsa.h>
#else
#include <cstdint>
// The cast makes each code negative, as its top bit is set: 0xBFFF0078 becomes -1073807240, so a
// check for a status below zero catches it.
#define tamsaerr_invParameter ((int32_t)0xBFFF0078u)
#define tamsaerr_featureNotSupported ((int32_t)0xBFFA4003u)
#define tamsaerr_internalSoftware ((int32_t)0xBFFA4005u)
#define tamsaerr_overflow ((int32_t)0xBFFA4019u)
#define tamsaerr_libLoadFailure ((int32_t)0xBFFA4069u)
#define tamsaerr_invalidResourceNameFormat ((int32_t)0xBFFA406Au)
#define tamsaerr_trAttrNotFound ((int32_t)0xBFFA406Eu)
#endif
