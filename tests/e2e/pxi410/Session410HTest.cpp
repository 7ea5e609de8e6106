// The 410H through libtamsa.so.1 in a simulated machine of its own.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "Pxi410Machine.h"

namespace {

using namespace pxi410e2e;

using Pxi410HSession = Pxi410Machine;

TEST_F(Pxi410HSession, InitOpensTheBoardOnce)
{
    const ViSession vi = open();
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(board.query("opens"), 1);
    EXPECT_EQ(board.query("flags"), O_RDWR | O_CLOEXEC);
    // The 410H publishes no star-line terminal files.
    EXPECT_EQ(board.query("opens", kNode + ".star0"), -1);
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    EXPECT_EQ(tamsa_GetTime(vi, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    EXPECT_EQ(seconds, 1700000000u);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(board.query("closes"), 1);
}

}  // namespace
