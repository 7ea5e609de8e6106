// A gmock fake of the chassis-query library binding. delegateTo makes
// every call reach another binding (the stand-in through
// DynamicVPXILibrary) unless a test expects it otherwise, so a test can
// step in at one call of a sequence that the stand-in carries out.
#pragma once

#include <gmock/gmock.h>

#include "config/vpxi/VPXILibrary.h"

namespace vpxiStandIn {

class MockVPXILibrary : public qxvpxi::VPXILibrary {
 public:
#define QXVPXI_MOCK_SLOT(name, result, params, args) MOCK_METHOD(result, name, params, (override));
  QXVPXI_ENTRY_POINTS(QXVPXI_MOCK_SLOT)
#undef QXVPXI_MOCK_SLOT

  void delegateTo(qxvpxi::VPXILibrary& real) {
#define QXVPXI_DELEGATE(name, result, params, args) \
  ON_CALL(*this, name).WillByDefault([&real] params { return real.name args; });
    QXVPXI_ENTRY_POINTS(QXVPXI_DELEGATE)
#undef QXVPXI_DELEGATE
  }
};

}  // namespace vpxiStandIn
