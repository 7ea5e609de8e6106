// The lumo writer and scanner against cJSON on the same documents: a
// status detail as a raising site writes it, and a 64 KB service reply.

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Ratios.h"
#include "support/Raise.h"
#include "support/lumo.h"
#include "support/qxerr.h"

namespace {

// Builds two JSON documents twice over, once with lumo writing text into the buffer of a
// qxerr_Status and once as a cJSON tree printed to a string. The first call of documents() runs
// both builders for both documents, aborts unless the texts are equal byte for byte, and keeps the
// texts as input for the read benchmarks. The build benchmarks call the same builder functions
// again and release the result within the timed loop. main forces that check before it hands pairs
// of benchmark names to runWithRatios, which sets lumo's figure against cJSON's.
constexpr int32_t kCode = -52005;
constexpr const char* kFile = "src/support/Dynlib.cpp";
constexpr int kLine = 120;

// A status with capacity 0 is left alone; otherwise its own reallocJson is asked for size 0, which
// gives the buffer back. Documents builds into the same status again after this call, so the
// release has to leave it ready for another document.
void freeStatus(qxerr_Status* status) {
  if (status->capacity != 0) status->reallocJson(status, 0);
}

// ------------------------------------------------------------ status detail

void lumoDetail(qxerr_Status* status) {
  // Static and constexpr, so the timed loop does not build it again and the pointer passed on
  // stays valid after the return.
  static constexpr qxerr_SourceLocation location{kFile, kLine, "tamsa", "qxkoreerr_invalidParameter"};
  // The detail is a temporary that lives until the end of this one statement, so it is finished
  // before the caller reads status->json. The added pairs end up inside the "tamsa_debug" object
  // and the loader text in "internal_error", as the cJSON twin below spells out. kCode has no
  // counterpart there and so is not part of the text.
  qxerr::StatusDetail(status, kCode, &location, "tamsa_debug")
      .add("func", "getAttributeViString")
      .add("msg", "SessionDB::getSession: id not found")
      .add("value", "NULL")
      .add("id", 1150712u)
      .add("code", -411360)
      .loaderError("libqxtdm_clientapi.so.1: cannot open shared object file: No such file or directory");
}

char* cjsonDetail() {
  // cJSON prints members in the order they were added, so the calls here must keep the order in
  // which lumo writes them. A swapped pair would be valid JSON but would fail the comparison in
  // Documents.
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "error_constant", "qxkoreerr_invalidParameter");
  cJSON_AddStringToObject(root, "file", kFile);
  cJSON_AddNumberToObject(root, "line", kLine);
  cJSON_AddStringToObject(root, "component", "tamsa");
  cJSON* debug = cJSON_AddObjectToObject(root, "tamsa_debug");
  cJSON_AddStringToObject(debug, "func", "getAttributeViString");
  cJSON_AddStringToObject(debug, "msg", "SessionDB::getSession: id not found");
  cJSON_AddStringToObject(debug, "value", "NULL");
  // cJSON holds numbers as doubles, but prints whole values of this size without a fraction, so
  // 1150712 and -411360 match lumo's integers.
  cJSON_AddNumberToObject(debug, "id", 1150712);
  cJSON_AddNumberToObject(debug, "code", -411360);
  cJSON* internal = cJSON_AddObjectToObject(root, "internal_error");
  cJSON_AddStringToObject(internal, "api", "dlerror");
  cJSON_AddStringToObject(internal, "string",
                          "libqxtdm_clientapi.so.1: cannot open shared object file: No such file or directory");
  // The printed text is an allocation of its own and outlives the tree. Deleting the root frees
  // the nested objects too; the caller must release the text with cJSON_free.
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  return text;
}

// -------------------------------------------------------------- service reply

constexpr int kInstances = 420;  // about 64 KB of text

std::string description(int i) { return "time reference instance number " + std::to_string(i) + " of the service"; }

void lumoReply(qxerr_Status* status) {
  // Raw JSON goes in without quotes, so this gives the literal true, as cJSON_AddTrueToObject
  // does. Being static, the string is made once and stays out of the timed work.
  static const std::string trueText = "true";
  // Ties the writer to the status, so that it can ask for more room there while it writes.
  const lumo_Grower grower{qxerr_growJsonCallback, status};
  // From here on each call returns the position for the next one. The buffer may move when it
  // grows, so a position from before a call must not be used after it.
  char* at = qxerr_setJson(status, nullptr);
  at = lumo_beginObject(at, "result", grower);
  at = lumo_beginObject(at, "error", grower);
  at = lumo_addRawJson(at, "success", trueText, grower);
  at = lumo_addInt(at, "errorCode", 0, grower);
  at = lumo_addString(at, "errorText", "", grower);
  at = lumo_addString(at, "errorInfo", "", grower);
  // Closes "error", so that "data" becomes its sibling within "result" and not its child.
  at = lumo_endContainer(at);
  at = lumo_beginObject(at, "data", grower);
  at = lumo_beginArray(at, "instances", grower);
  for (int i = 0; i < kInstances; ++i) {
    // Array elements have no key, hence the null name.
    at = lumo_beginObject(at, nullptr, grower);
    at = lumo_addStdString(at, "name", "GPS_" + std::to_string(i), grower);
    at = lumo_addString(at, "type", "IEEE 802.1AS-2011 TAB", grower);
    at = lumo_addRawJson(at, "enabled", trueText, grower);
    // Runs from -1234 down to -1653 for the last instance, 419, whose priority below is 419 % 7 =
    // 6.
    at = lumo_addInt(at, "offset_ns", -1234 - i, grower);
    at = lumo_addUInt(at, "priority", static_cast<uint32_t>(i % 7), grower);
    at = lumo_addStdString(at, "description", description(i), grower);
    at = lumo_endContainer(at);
  }
  // No end calls follow for "instances", "data" and "result", yet the text equals cJSON's closed
  // one: the closing brackets are already in place while containers are open, and
  // lumo_endContainer is needed just to go on writing outside one. The null test stands for the
  // whole chain, so it relies on a failed call's null being handed on by the later ones.
  if (at == nullptr) std::abort();
}

char* cjsonReply() {
  cJSON* root = cJSON_CreateObject();
  cJSON* result = cJSON_AddObjectToObject(root, "result");
  cJSON* error = cJSON_AddObjectToObject(result, "error");
  cJSON_AddTrueToObject(error, "success");
  cJSON_AddNumberToObject(error, "errorCode", 0);
  cJSON_AddStringToObject(error, "errorText", "");
  cJSON_AddStringToObject(error, "errorInfo", "");
  cJSON* data = cJSON_AddObjectToObject(result, "data");
  cJSON* instances = cJSON_AddArrayToObject(data, "instances");
  for (int i = 0; i < kInstances; ++i) {
    cJSON* item = cJSON_CreateObject();
    // The temporary string lives until the call returns, which is enough because cJSON copies the
    // value.
    cJSON_AddStringToObject(item, "name", ("GPS_" + std::to_string(i)).c_str());
    cJSON_AddStringToObject(item, "type", "IEEE 802.1AS-2011 TAB");
    cJSON_AddTrueToObject(item, "enabled");
    cJSON_AddNumberToObject(item, "offset_ns", -1234 - i);
    cJSON_AddNumberToObject(item, "priority", i % 7);
    cJSON_AddStringToObject(item, "description", description(i).c_str());
    // The array takes over the item, so the single delete of the root frees it.
    cJSON_AddItemToArray(instances, item);
  }
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  return text;
}

// Both writers must produce the same text, else the figures compare
// different work.
struct Documents {
  // Runs the four builders one after the other. Each lumo text is copied into a std::string before
  // freeStatus releases the buffer it came from.
  Documents() {
    qxerr_Status status = QXERR_STATUS_INIT;
    lumoDetail(&status);
    detail = status.json;
    freeStatus(&status);
    char* text = cjsonDetail();
    same(detail, text, "detail");
    lumoReply(&status);
    reply = status.json;
    freeStatus(&status);
    text = cjsonReply();
    same(reply, text, "reply");
    // An entry with a three-digit index takes 162 bytes with its comma, so 420 entries come to
    // roughly 68,000 bytes, above the 65,536 asked for. With 400 entries the text would be too
    // short and the program would abort here.
    if (reply.size() < 64 * 1024 || !lumo_validate(reply.c_str(), nullptr)) {
      std::fprintf(stderr, "the reply is not a valid 64 KB document\n");
      std::abort();
    }
  }
  // Takes ownership of cjsonText and frees it once the texts match. Null is tested first, since a
  // std::string must not be compared with a null pointer.
  static void same(const std::string& lumoText, char* cjsonText, const char* what) {
    if (cjsonText == nullptr || lumoText != cjsonText) {
      std::fprintf(stderr, "lumo and cJSON wrote different %s texts:\n%s\n%s\n", what, lumoText.c_str(),
                   cjsonText != nullptr ? cjsonText : "(null)");
      std::abort();
    }
    cJSON_free(cjsonText);
  }
  std::string detail;
  std::string reply;
};

const Documents& documents() {
  // Built on the first call and kept until the program ends, so the read benchmarks share one
  // checked copy.
  static const Documents instance;
  return instance;
}

void BM_LumoBuildDetail(benchmark::State& state) {
  for (auto _ : state) {
    // Starting from the initial state in each iteration puts the buffer's growth and release into
    // the measured time, just as the cJSON side pays for its allocations.
    qxerr_Status status = QXERR_STATUS_INIT;
    lumoDetail(&status);
    benchmark::DoNotOptimize(status.json);
    freeStatus(&status);
  }
}

void BM_CJsonBuildDetail(benchmark::State& state) {
  for (auto _ : state) {
    char* text = cjsonDetail();
    benchmark::DoNotOptimize(text);
    cJSON_free(text);
  }
}

void BM_LumoBuildReply(benchmark::State& state) {
  for (auto _ : state) {
    qxerr_Status status = QXERR_STATUS_INIT;
    lumoReply(&status);
    benchmark::DoNotOptimize(status.json);
    freeStatus(&status);
  }
}

void BM_CJsonBuildReply(benchmark::State& state) {
  for (auto _ : state) {
    char* text = cjsonReply();
    benchmark::DoNotOptimize(text);
    cJSON_free(text);
  }
}

void lumoValidate(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    bool valid = lumo_validate(text.c_str(), nullptr);
    benchmark::DoNotOptimize(valid);
  }
  // Turns the iteration count into a byte rate: 1000 iterations over a 68,000-byte text count as
  // 68 million bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void cjsonParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // cJSON checks a text by building its tree, so the time includes allocating the nodes and
    // deleting them again.
    cJSON* tree = cJSON_Parse(text.c_str());
    benchmark::DoNotOptimize(tree);
    cJSON_Delete(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LumoValidateDetail(benchmark::State& state) { lumoValidate(state, documents().detail); }
void BM_CJsonParseDetail(benchmark::State& state) { cjsonParse(state, documents().detail); }
void BM_LumoValidateReply(benchmark::State& state) { lumoValidate(state, documents().reply); }
void BM_CJsonParseReply(benchmark::State& state) { cjsonParse(state, documents().reply); }

BENCHMARK(BM_LumoBuildDetail);
BENCHMARK(BM_CJsonBuildDetail);
BENCHMARK(BM_LumoBuildReply);
BENCHMARK(BM_CJsonBuildReply);
BENCHMARK(BM_LumoValidateDetail);
BENCHMARK(BM_CJsonParseDetail);
BENCHMARK(BM_LumoValidateReply);
BENCHMARK(BM_CJsonParseReply);

}  // namespace

int main(int argc, char** argv) {
  // Called here so that the comparison runs outside any timed loop, and also when a filter selects
  // none of the read benchmarks.
  documents();
  // The names must match the registered functions exactly, as the pairs are tied to the results by
  // these strings.
  return tamsa::bench::runWithRatios(argc, argv,
                                     {
                                         {"build status detail, lumo/cJSON", "BM_LumoBuildDetail", "BM_CJsonBuildDetail"},
                                         {"build 64 KB reply, lumo/cJSON", "BM_LumoBuildReply", "BM_CJsonBuildReply"},
                                         {"validate status detail, lumo/cJSON", "BM_LumoValidateDetail", "BM_CJsonParseDetail"},
                                         {"validate 64 KB reply, lumo/cJSON", "BM_LumoValidateReply", "BM_CJsonParseReply"},
                                     });
}
