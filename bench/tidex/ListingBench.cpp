// Listing the time-reference instances of a service: the names of 80,000
// instances against 10,000, through the session over a manager that hands
// out the same prepared reply each time. Linear work gives a ratio near 8.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/IdleManager.h"
#include "common/Ratios.h"
#include "tidex/TidexSession.h"

namespace {

// Answers "allTimeReferences" with a list of `count` names; nothing else
// is asked for.
class ListingManager : public tamsa::bench::IdleManager {
public:
    explicit ListingManager(int count) {
        reply_ = "{\"allTimeReferences\":[";
        for (int i = 0; i < count; ++i) {
            reply_ += (i == 0 ? "\"" : ",\"") + std::string("IEEE 1588-2008_") + std::to_string(i) + "\"";
        }
        reply_ += "]}";
    }

    void getTdmAttrJson(const std::string&, std::string& json) override { json = reply_; }

private:
    std::string reply_;
};

void BM_TimeReferenceListing(benchmark::State& state) {
    tamsa::TidexSession session(std::make_unique<ListingManager>(static_cast<int>(state.range(0))));
    std::string names;
    for (auto _ : state) {
        session.getTimeReferenceNames(names);
        benchmark::DoNotOptimize(names.data());
    }
}

BENCHMARK(BM_TimeReferenceListing)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tamsa::bench::runWithRatios(
        argc, argv,
        {{"time-reference listing, 80000 / 10000 names", "BM_TimeReferenceListing/80000/real_time",
          "BM_TimeReferenceListing/10000/real_time"}});
}
