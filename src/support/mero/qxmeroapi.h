// The C interface of the route-management library "libqxmeroapi.so.1", as
// the library binds it at run time: the handle types and, through
// MeroEntryPoints.def, the 57 entry points with their parameters.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "support/qxerr.h"

#ifdef __cplusplus
extern "C" {
#endif

// A route-library session; returned by the library, passed back unchanged.
typedef uint64_t qxmeroapi_Session;
// A route calculated on an ordinary session.
typedef uint32_t qxmeroapi_RouteId;

// Objects that live inside the route library; only their pointers travel.
typedef struct qxmeroapi_RouteAttributesObject* qxmeroapi_RouteAttributes;
typedef struct qxmeroapi_RouteConstraintsObject* qxmeroapi_RouteConstraints;
typedef struct qxmeroapi_RouteModifiersObject* qxmeroapi_RouteModifiers;
typedef struct qxmeroapi_DeviceContainerObject* qxmeroapi_DeviceContainer;
typedef struct qxmeroapi_DeviceIteratorObject* qxmeroapi_DeviceIterator;
typedef struct qxmeroapi_TerminalContainerObject* qxmeroapi_TerminalContainer;
typedef struct qxmeroapi_TerminalIteratorObject* qxmeroapi_TerminalIterator;

#ifdef __cplusplus
}
#endif
