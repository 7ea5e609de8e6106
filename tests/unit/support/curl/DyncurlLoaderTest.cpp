// The loader of the HTTP library, one scenario per process: each runs with
// the library folders of its variant on LD_LIBRARY_PATH, since the loader
// finds the libraries by bare name and keeps what it loaded.
#include "support/dyncurl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SslInitCounters.h"
#include "support/ExitGate.h"
#include "support/tCURL.h"
#include "unit/support/curl/CurlFailure.h"

namespace {

constexpr const char* kTlsLibrary = "libqxsslinit.so.13";
constexpr const char* kHttpLibrary = "libcurlport.so.13";

bool isLoaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

int count(sim_SslInitEvent event) { return sim_sslinitCount(event); }

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A folder of this scenario's own on LD_LIBRARY_PATH, holding links to the
// named stand-ins only.
class LibraryFolder {
 public:
  explicit LibraryFolder(const char* variable) : folder_(environment(variable)) {
    for (const char* name : {kTlsLibrary, kHttpLibrary}) {
      const std::string link = folder_ + "/" + name;
      if (unlink(link.c_str()) != 0 && errno != ENOENT) {
        ADD_FAILURE() << "cannot remove " << link;
      }
    }
  }
  void add(const char* name) const {
    const std::string target = environment("TAMSA_PLATFORM_LIBDIR") + "/" + name;
    const std::string link = folder_ + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }
  bool usable() const { return !folder_.empty() && !environment("TAMSA_PLATFORM_LIBDIR").empty(); }

 private:
  std::string folder_;
};

// What a failed load must leave: no table and neither library loaded.
void expectNothingLoaded() {
  EXPECT_EQ(dyncurl_table(), nullptr);
  EXPECT_FALSE(isLoaded(kHttpLibrary));
  EXPECT_FALSE(isLoaded(kTlsLibrary));
  EXPECT_EQ(count(sim_sslinitUnloaded), count(sim_sslinitLoaded));
}

void expectLoaded(CURL* handle) {
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dyncurl_table(), nullptr);
  EXPECT_TRUE(isLoaded(kTlsLibrary));
  EXPECT_TRUE(isLoaded(kHttpLibrary));
  EXPECT_EQ(count(sim_sslinitUninitCalled), 0);
  dyncurl_easy_cleanup(handle);
}

TEST(DyncurlLoader, NothingLoadedGivesFixedAnswers) {
  // Never dereferenced: without a table nothing reaches a library.
  CURL* const handle = reinterpret_cast<CURL*>(0x10);
  curl_slist* const list = reinterpret_cast<curl_slist*>(0x20);
  long value = 0;
  EXPECT_EQ(dyncurl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1/"), CURLE_FAILED_INIT);
  EXPECT_EQ(dyncurl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &value), CURLE_FAILED_INIT);
  EXPECT_EQ(dyncurl_easy_perform(handle), CURLE_FAILED_INIT);
  EXPECT_EQ(dyncurl_slist_append(list, "Accept: x"), nullptr);
  dyncurl_easy_cleanup(handle);
  dyncurl_slist_free_all(list);

  // A request of a client that was never initialised stops before the library.
  qx::kairon::shared::tCURL client;
  const auto failure = tamsa::test::failureOf([&] { client.get("devices"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, qx::kairon::shared::kInvalidEndStationURI);

  EXPECT_EQ(dyncurl_table(), nullptr);
  EXPECT_EQ(count(sim_sslinitLoaded), 0);
  EXPECT_FALSE(isLoaded(kTlsLibrary));
  EXPECT_FALSE(isLoaded(kHttpLibrary));
}

TEST(DyncurlLoader, LoadsOnceForConcurrentFirstUses) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<CURL*> handles(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
        std::this_thread::yield();
      }
      handles[index] = dyncurl_easy_init();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (CURL* handle : handles) {
    EXPECT_NE(handle, nullptr);
  }
  EXPECT_EQ(count(sim_sslinitLoaded), 1);
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
  EXPECT_NE(sim_sslinitLastHandle(sim_sslinitInitCalled), nullptr);

  // Loaded for good: later uses load nothing more.
  expectLoaded(dyncurl_easy_init());
  EXPECT_EQ(dyncurl_load(), 0);
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
  for (CURL* handle : handles) {
    dyncurl_easy_cleanup(handle);
  }
}

TEST(DyncurlLoader, MissingTlsLibraryFailsAndALaterCallRetries) {
  const LibraryFolder folder("DYNCURL_TEST_DIR_TLS");
  ASSERT_TRUE(folder.usable());
  folder.add(kHttpLibrary);

  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(dyncurl_load(), 1);
  expectNothingLoaded();
  EXPECT_EQ(count(sim_sslinitLoaded), 0);

  // The client turns the missing handle into its own failure, values kept.
  qx::kairon::shared::tCURL client;
  const auto failure = tamsa::test::failureOf([&] { client.initialize("http://127.0.0.1:1", "tamsawebs", 5000); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, qx::kairon::shared::kInternalSoftwareErrorFailedInitialize);
  EXPECT_EQ(failure->debugString("check failed"), "_connection");
  // Stored all the same: the request goes as far as the missing table.
  const auto request = tamsa::test::failureOf([&] { client.get("devices"); });
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->code, qx::kairon::shared::kInternalSoftwareError);

  folder.add(kTlsLibrary);
  expectLoaded(dyncurl_easy_init());
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
}

TEST(DyncurlLoader, MissingHttpLibraryReleasesTheTlsLibrary) {
  const LibraryFolder folder("DYNCURL_TEST_DIR_HTTP");
  ASSERT_TRUE(folder.usable());
  folder.add(kTlsLibrary);

  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 1);
  EXPECT_NE(sim_sslinitLastHandle(sim_sslinitInitCalled), nullptr);
  EXPECT_EQ(sim_sslinitLastHandle(sim_sslinitUninitCalled), sim_sslinitLastHandle(sim_sslinitInitCalled));
  expectNothingLoaded();

  folder.add(kHttpLibrary);
  CURL* handle = dyncurl_easy_init();
  EXPECT_EQ(count(sim_sslinitInitCalled), 2);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dyncurl_table(), nullptr);
  dyncurl_easy_cleanup(handle);
}

TEST(DyncurlLoader, TlsLibraryWithoutUninitIsNeverInitialised) {
  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitLoaded), 1);
  EXPECT_EQ(count(sim_sslinitInitCalled), 0);
  expectNothingLoaded();

  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitLoaded), 2);
  EXPECT_EQ(count(sim_sslinitInitCalled), 0);
  expectNothingLoaded();
}

TEST(DyncurlLoader, TlsInitReturningNullStopsBeforeTheHttpLibrary) {
  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 0);
  expectNothingLoaded();

  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitInitCalled), 2);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 0);
  expectNothingLoaded();
}

TEST(DyncurlLoader, HttpLibraryLackingAnEntryPointUnloadsBoth) {
  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitInitCalled), 1);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 1);
  EXPECT_EQ(sim_sslinitLastHandle(sim_sslinitUninitCalled), sim_sslinitLastHandle(sim_sslinitInitCalled));
  expectNothingLoaded();

  EXPECT_EQ(dyncurl_easy_init(), nullptr);
  EXPECT_EQ(count(sim_sslinitInitCalled), 2);
  EXPECT_EQ(count(sim_sslinitUninitCalled), 2);
  expectNothingLoaded();
}

// Once the exit's wait for the calls in flight is over, every wrapper that
// a call still under way makes on a thread of its own answers its refused
// value and reaches nothing of the HTTP library, and the call knows that a
// step of it was refused. The gate stays closed for good: this scenario has
// a process of its own.
// Kept where a leak checker finds them: their clean-up is refused too.
CURL* refusedHandle = nullptr;
curl_slist* refusedList = nullptr;

TEST(DyncurlLoader, EveryWrapperIsRefusedAfterTheExitsWaitAndReachesNothing) {
  using qxdynlib::ExitGate;
  CURL* const handle = refusedHandle = dyncurl_easy_init();
  ASSERT_NE(handle, nullptr);
  curl_slist* const list = refusedList = dyncurl_slist_append(nullptr, "Accept: x");
  ASSERT_NE(list, nullptr);
  void* const library = dlopen(kHttpLibrary, RTLD_NOW | RTLD_NOLOAD);
  auto* const httpCalls =
      library != nullptr ? reinterpret_cast<std::size_t (*)()>(dlsym(library, "sim_curlportClientCalls")) : nullptr;
  ASSERT_NE(httpCalls, nullptr);
  // Every entry point of either library that a wrapper may reach.
  const auto libraryCalls = [httpCalls] {
    return httpCalls() + static_cast<std::size_t>(count(sim_sslinitInitCalled) + count(sim_sslinitUninitCalled));
  };

  const auto text = [](const void* pointer) { return std::string(pointer == nullptr ? "NULL" : "a pointer"); };
  const struct {
    const char* wrapper;
    std::function<std::string()> call;
    const char* refused;
  } rows[] = {
      {"dyncurl_easy_init", [&] { return text(dyncurl_easy_init()); }, "NULL"},
      {"dyncurl_easy_setopt",
       [&] { return std::to_string(dyncurl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1/")); }, "2"},
      {"dyncurl_easy_getinfo",
       [&] {
         long code = 0;
         return std::to_string(dyncurl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code));
       },
       "2"},
      {"dyncurl_easy_perform", [&] { return std::to_string(dyncurl_easy_perform(handle)); }, "2"},
      {"dyncurl_easy_cleanup",
       [&] {
         dyncurl_easy_cleanup(handle);
         return std::string("nothing");
       },
       "nothing"},
      {"dyncurl_slist_append", [&] { return text(dyncurl_slist_append(list, "Accept: y")); }, "NULL"},
      {"dyncurl_slist_free_all",
       [&] {
         dyncurl_slist_free_all(list);
         return std::string("nothing");
       },
       "nothing"},
  };
  struct Outcome {
    std::string answer;
    bool refused = false;
    std::size_t reached = 0;
  };
  std::vector<Outcome> outcomes;
  std::atomic<int> stage{0};
  std::thread inFlight([&] {
    const ExitGate::Call call;
    stage = 1;
    while (stage.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& row : rows) {
      const ExitGate::Call nested;
      const std::size_t before = libraryCalls();
      Outcome outcome;
      outcome.answer = row.call();
      outcome.refused = nested.stepRefused();
      outcome.reached = libraryCalls() - before;
      outcomes.push_back(outcome);
    }
  });
  while (stage.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(ExitGate::close(std::chrono::milliseconds(50)));
  stage = 2;
  inFlight.join();
  ASSERT_EQ(outcomes.size(), std::size(rows));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(rows[i].wrapper);
    EXPECT_EQ(outcomes[i].answer, rows[i].refused);
    EXPECT_TRUE(outcomes[i].refused);
    EXPECT_EQ(outcomes[i].reached, 0u);
  }
}

}  // namespace

// Each CTest entry selects one scenario; selecting none is a mistake in the
// entry, not a pass.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
    std::fprintf(stderr, "dyncurl_loader_test: select exactly one scenario\n");
    return 1;
  }
  return result;
}
