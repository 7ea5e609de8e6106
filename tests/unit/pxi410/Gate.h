// A gate a fake call waits at until the test opens it, for tests of the
// 410 back-end under several threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace pxi410test {

// Generous: only a broken lock makes a wait run out.
inline constexpr auto kPatience = std::chrono::seconds(60);

class Gate {
public:
    void waitAtGate()
    {
        arrived.set_value();
        opened.get_future().wait();
    }
    void awaitArrival() { ASSERT_EQ(arrived.get_future().wait_for(kPatience), std::future_status::ready); }
    void open() { opened.set_value(); }

private:
    std::promise<void> arrived;
    std::promise<void> opened;
};

}  // namespace pxi410test
