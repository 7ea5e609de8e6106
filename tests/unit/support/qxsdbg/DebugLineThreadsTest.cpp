/*
 * Checks that lines printed by several threads at once arrive complete and unmixed. Four threads
 * print through one shared hook, and after joining them each collected line is compared with the
 * text its thread must have produced.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/qxsdbg.h"

namespace {

// The hook runs in the printing threads, so the shared list needs a lock.
std::mutex gSharedMutex;
std::vector<std::string> gShared;
void captureShared(const char* line) {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  gShared.emplace_back(line);
}

// Each line is built in the printing thread's own buffer and handed over
// whole, so lines of different threads never mix.
TEST(DebugLineThreads, LinesOfConcurrentThreadsStayWhole) {
  const qxsdbg_Settings saved = qxsdbg_settings;
  qxsdbg_settings.output = captureShared;
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The location keeps a pointer into this string, which therefore has to outlive the loop.
      const std::string file = "thread" + std::to_string(t) + ".cpp";
      const qxsdbg_Location location{file.c_str(), t + 1, "\n"};
      const std::string body(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) qxsdbg_printLevel(0x1000, &location, "%d %s", t, body.c_str());
    });
  }
  // Joining comes first: afterwards the settings and the list can be used without the lock.
  for (std::thread& thread : threads) thread.join();
  qxsdbg_settings = saved;

  ASSERT_EQ(gShared.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : gShared) {
    // The thread digit follows 12 characters of component field, 21 blanks and "thread": 12 + 21 +
    // 6 = 39.
    const int t = line[39] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    const std::string expected = "[     tamsa|" + std::string(21, ' ') + "thread" + std::to_string(t) + ".cpp|000" +
                                 std::to_string(t + 1) + "] " + std::to_string(t) + " " +
                                 std::string(100, static_cast<char>('a' + t)) + "\n";
    ASSERT_EQ(line, expected);
  }
}

}  // namespace
