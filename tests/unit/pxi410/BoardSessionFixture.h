// A 410 session over the terminal files of the simulated board that the
// simdrv linked into the test serves at kNode, with the session fixture's
// fakes of the device and the manager.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pxi410/TerminalProxy.h"
#include "unit/pxi410/BoardFixture.h"
#include "unit/pxi410/SessionFixture.h"

namespace pxi410test {

class BoardSessionTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kNode.c_str(), "pxi410", "time=1000000000"), 0);
        session = makeSession(parts, {"Dev1", 0x5B51, kNode},
                              std::make_unique<tamsa::pxi410::TerminalProxy::Factory>());
    }
    void TearDown() override
    {
        session.reset();
        sim_drv_reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<ProbeSession> session;
};

}  // namespace pxi410test
