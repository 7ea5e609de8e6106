#include "support/mero/MeroLib.h"

#include <cstring>

namespace qxmeroapi::dynlib {

namespace {

const char* const kSymbolNames[] = {
#define QXMEROAPI_ENTRY(name, result, params, args) "qxmeroapi_" #name,
#include "support/mero/MeroEntryPoints.def"
};
static_assert(sizeof kSymbolNames / sizeof kSymbolNames[0] == MeroLib::kEntryPointCount);

// The loader hands out object addresses; the pointer is taken over bit for
// bit into the entry point's own type.
template <class Function>
void assign(Function*& slot, void* address) noexcept {
  static_assert(sizeof(Function*) == sizeof(void*));
  std::memcpy(&slot, &address, sizeof slot);
}

}  // namespace

MeroLib::~MeroLib() = default;

const char* MeroLib::symbolName(std::size_t k) noexcept {
  return k < kEntryPointCount ? kSymbolNames[k] : nullptr;
}

void MeroLib::setEntryPoint(std::size_t k, void* address) noexcept {
  std::size_t index = 0;
#define QXMEROAPI_ENTRY(name, result, params, args) \
  if (index++ == k) return assign(name##_, address);
#include "support/mero/MeroEntryPoints.def"
}

}  // namespace qxmeroapi::dynlib
