// The HTTP client against the system's libcurl (through the HTTP library
// build) and a real HTTP server in this process.
#include "support/tCURL.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testhttp/TestHttpServer.h"
#include "unit/support/curl/CurlFailure.h"

namespace {

using qx::kairon::shared::tCURL;
using tamsa::test::failureOf;
using tamsa::testhttp::RecordedRequest;
using tamsa::testhttp::Reply;
using tamsa::testhttp::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSyncMediaType = "vnd.qx.sync.v1/json; charset=utf-8";

Reply reply(int status, std::string body) {
  Reply answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    client.initialize(server.baseAddress(), "tamsawebs", 5000);
    client.setMediaType(kSyncMediaType);
  }

  TestHttpServer server;
  tCURL client;
};

TEST_F(HttpClient, GetRequestsBaseAddressPrefixAndPathWithBothHeaders) {
  server.setReply(reply(200, R"({"devices":["/tamsawebs/sync_1"]})"));
  EXPECT_EQ(client.get("devices"), R"({"devices":["/tamsawebs/sync_1"]})");

  const RecordedRequest request = server.lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/tamsawebs/devices");
  EXPECT_EQ(request.header("Accept"), kSyncMediaType);
  EXPECT_EQ(request.header("Content-Type"), kSyncMediaType);
  EXPECT_EQ(request.headerCount("Accept"), 1u);
  EXPECT_EQ(request.body, "");

  // Paths are sent as given, query included.
  client.get("sync_1?attribute=epochOffsetInNsec");
  EXPECT_EQ(server.lastRequest().target, "/tamsawebs/sync_1?attribute=epochOffsetInNsec");
}

TEST(HttpClientDefaults, BothHeadersCarryTheDefaultMediaType) {
  TestHttpServer server;
  tCURL client;
  client.initialize(server.baseAddress(), "p", 5000);
  client.get("x");
  const RecordedRequest request = server.lastRequest();
  EXPECT_EQ(request.target, "/p/x");
  EXPECT_EQ(request.header("Accept"), "vnd.qx.kairon.v0/json; charset=utf-8");
  EXPECT_EQ(request.header("Content-Type"), "vnd.qx.kairon.v0/json; charset=utf-8");
}

TEST(HttpClientDefaults, AnEmptyMediaTypeSendsNeitherHeader) {
  TestHttpServer server;
  tCURL client;
  client.initialize(server.baseAddress(), "p", 5000);
  client.setMediaType("");
  client.get("x");
  const RecordedRequest request = server.lastRequest();
  EXPECT_EQ(request.headerCount("Content-Type"), 0u);
  // libcurl's own default Accept header is all that is left.
  EXPECT_EQ(request.header("Accept"), "*/*");
}

struct StatusCase {
  int status;
  std::string body;
  int32_t code;  // 0: the request succeeds and returns the body
  const char* errorConstant;
};

// One client serves every row, so each row also shows that a failed request
// leaves the handle usable.
TEST_F(HttpClient, StatusCodesMapToTheClientsCodes) {
  const std::string json = R"({"data":1})";
  const std::vector<StatusCase> cases = {
      {200, json, 0, nullptr},
      {202, json, 411369, "kNetworkClientInProgress"},
      {302, "<html><body>moved</body></html>", -411360, "kInvalidJSONResponseFromServer"},
      {400, json, -411354, "kNetworkClientBadRequestError"},
      {401, json, -411355, "kNetworkClientUnauthorizedError"},
      {403, json, -411358, "kNetworkClientError"},
      {404, json, -411356, "kNetworkClientNotFoundError"},
      {408, json, -411357, "kNetworkClientRequestTimeoutError"},
      {415, json, -411370, "kNetworkClientUnsupportedMediaType"},
      {498, json, -411358, "kNetworkClientError"},
      {499, json, 0, nullptr},
      {500, json, -411359, "kNetworkServerError"},
      {598, json, -411359, "kNetworkServerError"},
      {599, json, 0, nullptr},
  };
  for (const StatusCase& row : cases) {
    SCOPED_TRACE("HTTP " + std::to_string(row.status));
    Reply answer = reply(row.status, row.body);
    if (row.status == 302) {
      answer.contentType = "text/html";
      answer.headers.emplace_back("Location", "/elsewhere");
    }
    server.setReply(answer);
    std::string result;
    const auto failure = failureOf([&] { result = client.get("devices"); });
    if (row.code == 0) {
      EXPECT_FALSE(failure.has_value()) << failure->text;
      EXPECT_EQ(result, row.body);
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, row.code);
    ASSERT_TRUE(failure->detail) << failure->text;
    EXPECT_EQ(failure->topString("error_constant"), row.errorConstant);
    EXPECT_EQ(failure->topString("component"), "tamsa");
    if (row.status == 302) {
      EXPECT_GT(failure->debugNumber("lumo_ErrorCode").value_or(0), 0);
    } else {
      EXPECT_EQ(failure->debugNumber("responseCode"), row.status);
    }
  }
  // Redirects are not followed.
  EXPECT_EQ(server.requestCount(), cases.size());
}

struct EnvelopeCase {
  const char* name;
  std::string body;
  std::string result;  // the reply text when the request succeeds
  int32_t code;        // 0 for success
};

TEST_F(HttpClient, EnvelopeGivesTheResultOrTheServersFailure) {
  const std::vector<EnvelopeCase> cases = {
      {"result object", R"({"result":{"data":1}})", R"({"data":1})", 0},
      {"no result", R"({"data":1})", R"({"data":1})", 0},
      {"success true ignores its code", R"({"error":{"success":true,"errorCode":5},"result":[1]})", "[1]", 0},
      {"white space around", " \r\n{\"result\" : [ 1 , {\"a\":[]} ] }\t", "[ 1 , {\"a\":[]} ]", 0},
      {"nested result is not searched", R"({"x":{"result":1},"data":2})", R"({"x":{"result":1},"data":2})", 0},
      {"top-level array", R"([{"result":1}])", R"([{"result":1}])", 0},
      {"scalar string result", R"({"result":"a,b}","more":1})", R"("a,b}")", 0},
      {"scalar number result", R"({"result":-12.5e3 ,"more":1})", "-12.5e3", 0},
      {"scalar literal result", R"({"result":true})", "true", 0},
      {"failure with code", R"({"error":{"success":false,"errorCode":-123,"errorText":"x"}})", "", -123},
      {"failure without success", R"({"error":{"errorCode":-7}})", "", -7},
      {"failure with code 0", R"({"error":{"success":false,"errorCode":0}})", "", -411359},
      {"failure with a positive code", R"({"error":{"success":false,"errorCode":7}})", "", -411359},
      {"failure without code", R"({"error":{"success":false},"result":{}})", "", -411359},
      {"failure with a warning's code", R"({"error":{"success":false,"errorCode":1073807360}})", "", -411359},
      {"error that is not an object", R"({"error":null})", "", -411359},
  };
  for (const EnvelopeCase& row : cases) {
    SCOPED_TRACE(row.name);
    server.setReply(reply(200, row.body));
    std::string result;
    const auto failure = failureOf([&] { result = client.get("devices"); });
    if (row.code == 0) {
      EXPECT_FALSE(failure.has_value()) << failure->text;
      EXPECT_EQ(result, row.result);
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->code, row.code);
      ASSERT_TRUE(failure->detail) << failure->text;
      EXPECT_EQ(failure->topString("error_constant"), "errorCode");
    }
  }
}

TEST_F(HttpClient, ServersErrorTextAndInfoGoIntoTheDetail) {
  struct InfoCase {
    const char* name;
    const char* errorInfo;  // the JSON text of the member's value, NULL: no member
    const char* expected;   // the detail's "errorInfo" printed; NULL: some string
  };
  const std::vector<InfoCase> cases = {
      {"info that is JSON goes in raw", R"("[1,2,{}]")", "[1,2,{}]"},
      {"object", R"("{}")", "{}"},
      {"number", R"("42")", "42"},
      {"plain text goes in as text", R"("disk full")", R"("disk full")"},
      {"empty text", R"("")", R"("")"},
      {"missing member", nullptr, R"("")"},
      {"not a string", "17", R"("")"},
      // Escapes stay as written, so this is not JSON and must not be able
      // to close the debug object and add members of its own.
      {"text that looks like the end of the detail", R"("1}, \"x\": {")", nullptr},
      // Numbers in JSON's own grammar go in raw; what only a lenient scan
      // takes for a number goes in as text.
      {"negative fraction with exponent", R"("-0.5e-3")", "-0.0005"},
      {"zero and exponent forms", R"("[0,-0,1E+2,2e-1]")", "[0,-0,100,0.2]"},
      {"a lone minus", R"("-")", R"("-")"},
      {"an exponent without digits", R"("1e+")", R"("1e+")"},
      {"a minus before the exponent", R"("-e5")", R"("-e5")"},
      {"a leading zero", R"("01")", R"("01")"},
      {"a point without digits", R"("1.")", R"("1.")"},
      {"a fraction without its integer part", R"("-.5")", R"("-.5")"},
      {"a lenient number inside an array", R"("[1,-]")", R"("[1,-]")"},
  };
  for (const InfoCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string body = R"({"error":{"success":false,"errorCode":-9,"errorText":"went wrong")";
    if (row.errorInfo != nullptr) {
      body += std::string(",\"errorInfo\":") + row.errorInfo;
    }
    body += "}}";
    server.setReply(reply(200, body));
    const auto failure = failureOf([&] { client.get("x"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, -9);
    ASSERT_TRUE(failure->detail) << "the detail must stay JSON: " << failure->text;
    EXPECT_EQ(failure->debugString("errorText"), "went wrong");
    const cJSON* info = failure->debugMember("errorInfo");
    ASSERT_NE(info, nullptr);
    if (row.expected != nullptr) {
      char* printed = cJSON_PrintUnformatted(info);
      EXPECT_EQ(std::string(printed), row.expected);
      cJSON_free(printed);
    } else {
      EXPECT_TRUE(cJSON_IsString(info));
      EXPECT_EQ(failure->debugMember("x"), nullptr);
    }
  }
}

TEST_F(HttpClient, BodiesThatAreNotOneJsonValueFail) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty body", ""},
      {"white space only", "  \n"},
      {"two values", "{} {}"},
      {"truncated", R"({"result":{"data":1})"},
      {"NUL inside", std::string("{\"data\":1}\0{\"x\":2}", 17)},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    server.setReply(reply(200, body));
    const auto failure = failureOf([&] { client.get("devices"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, -411360);
    EXPECT_GT(failure->debugNumber("lumo_ErrorCode").value_or(0), 0);
  }
}

TEST_F(HttpClient, PutSendsTheWholeBodyAndConsumesIt) {
  std::string small = R"({"version":1,"data":{"enable":"5"}})";
  const std::string smallCopy = small;
  server.setReply(reply(200, R"({"result":{}})"));
  EXPECT_EQ(client.put("sync_1/GPS_1/enable", small), "{}");
  EXPECT_TRUE(small.empty());
  RecordedRequest request = server.lastRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/tamsawebs/sync_1/GPS_1/enable");
  EXPECT_EQ(request.body, smallCopy);
  EXPECT_EQ(request.header("Content-Type"), kSyncMediaType);
  // The body's size is not given, so it travels in chunks after the
  // server's go-ahead.
  EXPECT_EQ(request.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(request.header("Expect"), "100-continue");

  // Large enough to go out in many reads, with every byte value in it.
  std::string large;
  for (int i = 0; i < 300000; ++i) {
    large.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  }
  const std::string largeCopy = large;
  client.put("blob", large);
  EXPECT_TRUE(large.empty());
  EXPECT_EQ(server.lastRequest().body, largeCopy);

  std::string empty;
  client.put("sync_1/persist", empty);
  request = server.lastRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/tamsawebs/sync_1/persist");
  EXPECT_EQ(request.body, "");

  // A GET after a PUT is a GET again, with no body.
  client.get("devices");
  request = server.lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
}

TEST_F(HttpClient, ReplyLargerThanTheCapEndsTheTransfer) {
  // A JSON string of exactly the cap is still accepted.
  std::string atCap = "\"" + std::string(tCURL::kMaxReplySize - 2, 'a') + "\"";
  server.setReply(reply(200, atCap));
  EXPECT_EQ(client.get("big").size(), tCURL::kMaxReplySize);

  atCap.insert(1, "a");
  server.setReply(reply(200, std::move(atCap)));
  const auto failure = failureOf([&] { client.get("big"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411361);
  EXPECT_EQ(failure->debugNumber("CURLcode"), CURLE_WRITE_ERROR);

  // The handle serves the next request.
  server.setReply(reply(200, "[]"));
  EXPECT_EQ(client.get("small"), "[]");
}

TEST_F(HttpClient, RefusedOptionIsAnInternalFailureAndTheHandleStaysUsable) {
  // libcurl refuses option texts longer than 8000000 bytes.
  const std::string longPath(8000001, 'a');
  const auto failure = failureOf([&] { client.get(longPath); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411350);
  EXPECT_EQ(failure->topString("error_constant"), "kInternalSoftwareError");
  EXPECT_EQ(failure->debugString("function"), "curl_easy_setopt(_connection, CURLOPT_URL, url.c_str())");
  EXPECT_EQ(failure->debugNumber("CURLcode"), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(server.requestCount(), 0u);

  server.setReply(reply(200, "[]"));
  EXPECT_EQ(client.get("devices"), "[]");
  EXPECT_EQ(server.lastRequest().header("Accept"), kSyncMediaType);
}

TEST_F(HttpClient, TimeLimitEndsASlowRequest) {
  tCURL quick;
  quick.initialize(server.baseAddress(), "tamsawebs", 200);
  Reply slow = reply(200, "{}");
  slow.delay = std::chrono::seconds(30);
  server.setReply(slow);
  const auto failure = failureOf([&] { quick.get("devices"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411361);
  EXPECT_EQ(failure->debugNumber("CURLcode"), CURLE_OPERATION_TIMEDOUT);
  EXPECT_THAT(failure->debugString("CURLOPT_ERRORBUFFER").value_or(""), HasSubstr("imed out"));
}

TEST_F(HttpClient, CredentialsAreSentUntilEmptiedAndNeverReported) {
  client.setCredentials("operator", "s3cret-pw");
  client.get("devices");
  // base64 of "operator:s3cret-pw"
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic b3BlcmF0b3I6czNjcmV0LXB3");

  server.setReply(reply(500, "{}"));
  auto failure = failureOf([&] { client.get("devices"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->text, Not(HasSubstr("s3cret")));
  EXPECT_THAT(failure->text, Not(HasSubstr("b3BlcmF0b3I6czNjcmV0LXB3")));

  server.setReply(reply(200, "{}"));
  client.setCredentials("", "");
  client.get("devices");
  EXPECT_EQ(server.lastRequest().headerCount("Authorization"), 0u);
}

TEST(HttpClientRequests, RefusedConnectionIsATransferFailure) {
  // A bound socket that does not listen refuses every connection.
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length), 0);

  tCURL client;
  client.initialize("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "tamsawebs", 5000);
  const auto failure = failureOf([&] { client.get("devices"); });
  close(socketFd);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411361);
  EXPECT_EQ(failure->topString("error_constant"), "kInternalSoftwareErrorUnknownNetworkError");
  EXPECT_EQ(failure->debugString("function"), "curl_easy_perform");
  EXPECT_EQ(failure->debugNumber("CURLcode"), CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(failure->debugString("CURLOPT_ERRORBUFFER").value_or("").empty());
}

TEST(HttpClientRequests, EmptyBaseAddressOrPrefixFailsBeforeAnyTransfer) {
  tCURL notInitialised;
  auto failure = failureOf([&] { notInitialised.get("devices"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411352);
  EXPECT_EQ(failure->debugString("check failed"), "!_uri.empty()");

  TestHttpServer server;
  tCURL noPrefix;
  noPrefix.initialize(server.baseAddress(), "", 5000);
  std::string body = "{}";
  failure = failureOf([&] { noPrefix.put("x", body); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, -411353);
  EXPECT_EQ(failure->debugString("check failed"), "!_prefix.empty()");
  EXPECT_EQ(body, "{}");
  EXPECT_EQ(server.requestCount(), 0u);
}

// What the client leaves on its handle between requests, read from the HTTP
// library build's log of option calls.
struct SetoptLog {
  using Count = std::size_t (*)();
  using At = bool (*)(std::size_t, int*, std::uintptr_t*);
  using Clear = void (*)();
  Count count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "sim_curlportSetoptCount"));
  At at = reinterpret_cast<At>(dlsym(RTLD_DEFAULT, "sim_curlportSetoptAt"));
  Clear clear = reinterpret_cast<Clear>(dlsym(RTLD_DEFAULT, "sim_curlportClearLog"));

  // The value of the option's latest setting, or nothing.
  std::optional<std::uintptr_t> last(int option) const {
    std::optional<std::uintptr_t> value;
    for (std::size_t index = 0; index < count(); ++index) {
      int logged = 0;
      std::uintptr_t loggedValue = 0;
      if (at(index, &logged, &loggedValue) && logged == option) {
        value = loggedValue;
      }
    }
    return value;
  }
  std::vector<int> options() const {
    std::vector<int> all;
    for (std::size_t index = 0; index < count(); ++index) {
      int logged = 0;
      std::uintptr_t loggedValue = 0;
      if (at(index, &logged, &loggedValue)) all.push_back(logged);
    }
    return all;
  }
};

TEST_F(HttpClient, RequestLeavesNoPointerToItsOwnBuffersOnTheHandle) {
  SetoptLog log;
  ASSERT_TRUE(log.count && log.at && log.clear);
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    log.clear();
    server.setReply(reply(status, "{}"));
    failureOf([&] { client.get("devices"); });
    EXPECT_EQ(log.options(),
              (std::vector<int>{CURLOPT_READFUNCTION, CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA, CURLOPT_READDATA,
                                CURLOPT_UPLOAD, CURLOPT_TIMEOUT_MS, CURLOPT_NOSIGNAL, CURLOPT_OPENSOCKETFUNCTION,
                                CURLOPT_URL,
                                CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_HTTPHEADER, CURLOPT_ERRORBUFFER,
                                CURLOPT_ERRORBUFFER, CURLOPT_HTTPHEADER}));
    EXPECT_EQ(log.last(CURLOPT_ERRORBUFFER), 0u);
    EXPECT_EQ(log.last(CURLOPT_HTTPHEADER), 0u);
    EXPECT_EQ(log.last(CURLOPT_TIMEOUT_MS), 5000u);
    EXPECT_EQ(log.last(CURLOPT_NOSIGNAL), 1u);
    EXPECT_EQ(log.last(CURLOPT_USERNAME), 0u);
  }
}

TEST(HttpClientCallbacks, ReadAndWriteCallbacks) {
  std::string source = "0123456789";
  char buffer[8] = {};
  EXPECT_EQ(tCURL::_readCallback(buffer, 1, 4, &source), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(source, "456789");
  EXPECT_EQ(tCURL::_readCallback(buffer, 2, 4, &source), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(tCURL::_readCallback(buffer, 1, 8, &source), 0u);
  EXPECT_EQ(tCURL::_readCallback(buffer, 1, 8, nullptr), 0x10000000u);

  char data[] = "abcdef";
  std::string target = "x";
  EXPECT_EQ(tCURL::_writeCallback(data, 2, 3, &target), 6u);
  EXPECT_EQ(target, "xabcdef");
  EXPECT_EQ(tCURL::_writeCallback(data, 1, 6, nullptr), 0u);
  // A size product that overflows is refused, not wrapped.
  EXPECT_EQ(tCURL::_writeCallback(data, SIZE_MAX, 2, &target), 0u);
  EXPECT_EQ(target, "xabcdef");
}

}  // namespace
