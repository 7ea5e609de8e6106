#pragma once
// Resolving a library's table of entry points by name.

#include <cstddef>

#include "support/qxdynlib.h"
#include "support/qxerr.h"

namespace qxdynlib {

// Looks up every entry point of a table: nameOf(k, buffer) writes the k-th
// symbol's name into a 256-byte buffer, store(k, address) keeps what was found. Each look-up
// has a record of its own, so every name is tried and `status` keeps the
// first failure.
template <class NameOf, class Store>
void resolveSymbols(void* handle, std::size_t count, NameOf&& nameOf, Store&& store, qxerr_Status* status) {
  qxerr_Status symbolStatus = QXERR_STATUS_INIT;
  for (std::size_t k = 0; k < count; ++k) {
    char symbol[256];
    nameOf(k, symbol);
    symbolStatus.code = 0;
    qxerr_setJson(&symbolStatus, nullptr);
    store(k, qxdynlib_getSymbol(handle, symbol, &symbolStatus));
    qxerr_mergeStatus(status, &symbolStatus, nullptr);
  }
  if (symbolStatus.capacity != 0) symbolStatus.reallocJson(&symbolStatus, 0);
}

}  // namespace qxdynlib
