#include "support/tCURL.h"

#include <sys/auxv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/Raise.h"
#include "support/lumo.h"

namespace qx::kairon::shared {

namespace {

constexpr const char* kDefaultMediaType = "vnd.qx.kairon.v0/json; charset=utf-8";
constexpr const char* kDebugObject = "qxgwshared_debug";
// The library's answer that aborts an upload.
constexpr std::size_t kReadAbort = 0x10000000;

// Sets one option on the handle; a refusal raises kInternalSoftwareError at
// the site, with the call as written there.
#define TCURL_SETOPT(option, value, callText)                                            \
  do {                                                                                    \
    const int curlCode = dyncurl_easy_setopt(_connection, option, value);                 \
    if (curlCode != 0) {                                                                  \
      TAMSA_RAISE_AS(kDebugObject, kInternalSoftwareError)                                \
          .add("function", callText)                                                      \
          .add("CURLcode", static_cast<int32_t>(curlCode))                                \
          .raise();                                                                       \
    }                                                                                     \
  } while (false)

#define TCURL_RESPONSE_FAILURE(errorConstant, responseCode)                              \
  TAMSA_RAISE_AS(kDebugObject, errorConstant).add("responseCode", static_cast<int64_t>(responseCode)).raise()

// What one request leaves on the handle that must not outlive it: the
// header list and the error buffer, both owned by the request. Clearing
// them cannot be reported from here; a refusal leaves nothing worse than
// the next request's own setting.
class RequestScope {
 public:
  explicit RequestScope(CURL* connection) : connection_(connection) {}
  ~RequestScope() {
    if (errorBufferSet_) {
      dyncurl_easy_setopt(connection_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    }
    if (headerList_ != nullptr) {
      dyncurl_easy_setopt(connection_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      dyncurl_slist_free_all(headerList_);
    }
  }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  void append(const std::string& header) {
    curl_slist* longer = dyncurl_slist_append(headerList_, header.c_str());
    // A refused append only leaves that header out.
    if (longer != nullptr) {
      headerList_ = longer;
    }
  }
  curl_slist* headerList() const { return headerList_; }
  void errorBufferSet() { errorBufferSet_ = true; }

 private:
  CURL* connection_;
  curl_slist* headerList_ = nullptr;
  bool errorBufferSet_ = false;
};

// The text between the quotes of a string member, escapes as written; empty
// when the member is missing or not a string.
std::string rawStringMember(const char* object, const char* name) {
  const char* value = lumo_findMember(object, name);
  if (value == nullptr) {
    return std::string();
  }
  std::size_t length = 0;
  const char* text = lumo_getStringToken(value, "", &length, nullptr);
  return std::string(text, length);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const char* at, const char* end) {
  auto digits = [&] {
    const char* first = at;
    while (at < end && isDigit(*at)) ++at;
    return at > first;
  };
  if (at < end && *at == '-') ++at;
  if (at < end && *at == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < end && *at == '.' && (++at, !digits())) return false;
  if (at < end && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at < end && (*at == '+' || *at == '-')) ++at;
    if (!digits()) return false;
  }
  return at == end;
}

// Whether a text that the scanner validated is one strict JSON value. The
// scanner's number grammar is lenient ("-", "1e+", "-e5", "01" and "1."
// pass); everything else it accepts is JSON already.
bool isStrictJson(const char* text) {
  for (const char* at = text; *at != '\0';) {
    if (*at == '"') {
      at = lumo_scanString(at, nullptr);
    } else if (*at == '-' || isDigit(*at)) {
      const char* end = lumo_scanNumber(at, nullptr);
      if (!isJsonNumber(at, end)) return false;
      at = end;
    } else {
      ++at;
    }
  }
  return true;
}

}  // namespace

tCURL::tCURL() : _acceptType(kDefaultMediaType), _contentType(kDefaultMediaType) {}

tCURL::~tCURL() {
  if (_connection != nullptr) {
    dyncurl_easy_cleanup(_connection);
  }
}

void tCURL::initialize(const std::string& uri, const std::string& prefix, int32_t timeoutInMS) {
  _connection = dyncurl_easy_init();
  _uri = uri;
  _prefix = prefix;
  _timeoutInMS = timeoutInMS;
  if (_connection == nullptr) {
    TAMSA_RAISE_AS(kDebugObject, kInternalSoftwareErrorFailedInitialize).add("check failed", "_connection").raise();
  }
}

void tCURL::setMediaType(const std::string& mediaType) {
  _acceptType = mediaType;
  _contentType = mediaType;
}

void tCURL::setCredentials(const std::string& username, const std::string& password) {
  _username = username;
  _password = password;
}

std::string tCURL::get(const std::string& path) { return performRequest(false, path, tempBufferForGet, putTextBuffer); }

std::string tCURL::put(const std::string& path, std::string& body) {
  return performRequest(true, path, tempBufferForGet, body);
}

std::size_t tCURL::_writeCallback(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reply = static_cast<std::string*>(target);
  std::size_t bytes = 0;
  if (reply == nullptr || __builtin_mul_overflow(size, count, &bytes)) {
    return 0;
  }
  // Answering less than offered makes the library end the transfer.
  if (bytes > kMaxReplySize || reply->size() > kMaxReplySize - bytes) {
    return 0;
  }
  reply->append(data, bytes);
  return bytes;
}

std::size_t tCURL::_readCallback(char* buffer, std::size_t size, std::size_t count, void* source) {
  auto* body = static_cast<std::string*>(source);
  if (body == nullptr) {
    return kReadAbort;
  }
  // A room whose size overflows holds the whole body.
  std::size_t bytes = body->size();
  std::size_t room = 0;
  if (!__builtin_mul_overflow(size, count, &room)) {
    bytes = std::min(bytes, room);
  }
  body->copy(buffer, bytes);
  body->erase(0, bytes);
  return bytes;
}

curl_socket_t tCURL::_openSocketCallback(void* /*user*/, curlsocktype /*purpose*/, struct curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::string tCURL::performRequest(bool upload, const std::string& path, std::string& reply, std::string& source) {
  reply.clear();
  if (_uri.empty()) {
    TAMSA_RAISE_AS(kDebugObject, kInvalidEndStationURI).add("check failed", "!_uri.empty()").raise();
  }
  if (_prefix.empty()) {
    TAMSA_RAISE_AS(kDebugObject, kInvalidURIPrefix).add("check failed", "!_prefix.empty()").raise();
  }

  // The error buffer outlives the scope that clears it from the handle.
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  RequestScope scope(_connection);

  TCURL_SETOPT(CURLOPT_READFUNCTION, &tCURL::_readCallback,
               "curl_easy_setopt(_connection, CURLOPT_READFUNCTION, _readCallback)");
  TCURL_SETOPT(CURLOPT_WRITEFUNCTION, &tCURL::_writeCallback,
               "curl_easy_setopt(_connection, CURLOPT_WRITEFUNCTION, _writeCallback)");
  TCURL_SETOPT(CURLOPT_WRITEDATA, static_cast<void*>(&reply),
               "curl_easy_setopt(_connection, CURLOPT_WRITEDATA, &tempBufferForGet)");
  TCURL_SETOPT(CURLOPT_READDATA, static_cast<void*>(&source),
               "curl_easy_setopt(_connection, CURLOPT_READDATA, &putTextBuffer)");
  TCURL_SETOPT(CURLOPT_UPLOAD, upload ? 1L : 0L, "curl_easy_setopt(_connection, CURLOPT_UPLOAD, upload ? 1L : 0L)");
  TCURL_SETOPT(CURLOPT_TIMEOUT_MS, static_cast<long>(_timeoutInMS),
               "curl_easy_setopt(_connection, CURLOPT_TIMEOUT_MS, static_cast<long>(_timeoutInMS))");
  TCURL_SETOPT(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(_connection, CURLOPT_NOSIGNAL, 1L)");
  TCURL_SETOPT(CURLOPT_OPENSOCKETFUNCTION, &tCURL::_openSocketCallback,
               "curl_easy_setopt(_connection, CURLOPT_OPENSOCKETFUNCTION, _openSocketCallback)");
  const std::string url = _uri + "/" + _prefix + "/" + path;
  TCURL_SETOPT(CURLOPT_URL, url.c_str(), "curl_easy_setopt(_connection, CURLOPT_URL, url.c_str())");
  // A setuid, setgid or file-capability program takes no proxy from the
  // environment of whoever starts it: that proxy would see, and could
  // rewrite, what the program reads, and the credentials sent with it.
  // Elsewhere libcurl reads its proxy variables as it always does.
  if (getauxval(AT_SECURE) != 0) {
    TCURL_SETOPT(CURLOPT_PROXY, "", "curl_easy_setopt(_connection, CURLOPT_PROXY, \"\")");
  }
  // Emptied credentials are cleared on the handle, so that none of an
  // earlier request is sent again.
  if (!_username.empty()) {
    TCURL_SETOPT(CURLOPT_USERNAME, _username.c_str(),
                 "curl_easy_setopt(_connection, CURLOPT_USERNAME, _username.c_str())");
  } else {
    TCURL_SETOPT(CURLOPT_USERNAME, static_cast<const char*>(nullptr),
                 "curl_easy_setopt(_connection, CURLOPT_USERNAME, NULL)");
  }
  if (!_password.empty()) {
    TCURL_SETOPT(CURLOPT_PASSWORD, _password.c_str(),
                 "curl_easy_setopt(_connection, CURLOPT_PASSWORD, _password.c_str())");
  } else {
    TCURL_SETOPT(CURLOPT_PASSWORD, static_cast<const char*>(nullptr),
                 "curl_easy_setopt(_connection, CURLOPT_PASSWORD, NULL)");
  }
  if (!_acceptType.empty()) {
    scope.append("Accept: " + _acceptType);
  }
  if (!_contentType.empty()) {
    scope.append("Content-Type: " + _contentType);
  }
  // Without a list of its own the request clears the option, so that it
  // never refers to the freed list of an earlier one.
  TCURL_SETOPT(CURLOPT_HTTPHEADER, scope.headerList(),
               "curl_easy_setopt(_connection, CURLOPT_HTTPHEADER, headerList.get())");
  TCURL_SETOPT(CURLOPT_ERRORBUFFER, static_cast<char*>(errbuf),
               "curl_easy_setopt(_connection, CURLOPT_ERRORBUFFER, errbuf)");
  scope.errorBufferSet();

  const int performCode = dyncurl_easy_perform(_connection);
  if (performCode != 0) {
    errbuf[CURL_ERROR_SIZE - 1] = '\0';
    TAMSA_RAISE_AS(kDebugObject, kInternalSoftwareErrorUnknownNetworkError)
        .add("function", "curl_easy_perform")
        .add("CURLcode", static_cast<int32_t>(performCode))
        .add("CURLOPT_ERRORBUFFER", static_cast<const char*>(errbuf))
        .raise();
  }

  long responseCode = 0;
  const int infoCode = dyncurl_easy_getinfo(_connection, CURLINFO_RESPONSE_CODE, &responseCode);
  if (infoCode != 0) {
    TAMSA_RAISE_AS(kDebugObject, kInternalSoftwareError)
        .add("function", "curl_easy_getinfo(_connection, CURLINFO_RESPONSE_CODE, &responseCode)")
        .add("CURLcode", static_cast<int32_t>(infoCode))
        .raise();
  }

  switch (responseCode) {
    case 202:
      TCURL_RESPONSE_FAILURE(kNetworkClientInProgress, responseCode);
    case 400:
      TCURL_RESPONSE_FAILURE(kNetworkClientBadRequestError, responseCode);
    case 401:
      TCURL_RESPONSE_FAILURE(kNetworkClientUnauthorizedError, responseCode);
    case 404:
      TCURL_RESPONSE_FAILURE(kNetworkClientNotFoundError, responseCode);
    case 408:
      TCURL_RESPONSE_FAILURE(kNetworkClientRequestTimeoutError, responseCode);
    case 415:
      TCURL_RESPONSE_FAILURE(kNetworkClientUnsupportedMediaType, responseCode);
    default:
      break;
  }
  if (responseCode >= 400 && responseCode <= 498) {
    TCURL_RESPONSE_FAILURE(kNetworkClientError, responseCode);
  }
  if (responseCode >= 500 && responseCode <= 598) {
    TCURL_RESPONSE_FAILURE(kNetworkServerError, responseCode);
  }

  return interpretReply(reply);
}

std::string tCURL::interpretReply(const std::string& reply) {
  // The whole body must be one JSON value; a NUL inside it is text after
  // the value as far as the scanner can see.
  const char* body = reply.c_str();
  lumo_ErrorReport invalid{};
  const bool valid = lumo_validate(body, &invalid);
  if (!valid || std::strlen(body) != reply.size()) {
    TAMSA_RAISE_AS(kDebugObject, kInvalidJSONResponseFromServer)
        .add("lumo_ErrorCode", static_cast<int32_t>(valid ? 9 : invalid.code))
        .raise();
  }

  bool success = true;
  int32_t envelopeCode = 0;
  std::string errorText;
  std::string errorInfo;
  if (const char* error = lumo_findMember(body, "error"); error != nullptr) {
    const char* member = lumo_findMember(error, "success");
    success = member != nullptr && lumo_getBool(member, false, nullptr);
    member = lumo_findMember(error, "errorCode");
    envelopeCode = member != nullptr ? lumo_getInt(member, 0, nullptr) : 0;
    errorText = rawStringMember(error, "errorText");
    errorInfo = rawStringMember(error, "errorInfo");
  }

  std::string replyText;
  if (const char* result = lumo_findMember(body, "result"); result != nullptr) {
    // The body was validated, so its "result" value scans.
    const char* end = lumo_scanValue(result, nullptr);
    replyText.assign(result, static_cast<std::size_t>(end - result));
  } else {
    replyText = reply;
  }

  if (!success) {
    // A failure the server reports without an error code of its own still
    // fails: 0 or a positive code would reach the caller as success or a
    // warning with no outputs set.
    const int32_t errorCode = envelopeCode < 0 ? envelopeCode : kNetworkServerError;
    auto failure = TAMSA_RAISE_AS(kDebugObject, errorCode);
    failure.add("errorText", errorText);
    // Raw only as one strict JSON value, so that the detail (and every
    // detail that nests it) stays JSON.
    if (lumo_validate(errorInfo.c_str(), nullptr) && isStrictJson(errorInfo.c_str())) {
      failure.addRaw("errorInfo", errorInfo.c_str());
    } else {
      failure.add("errorInfo", errorInfo);
    }
    failure.raise();
  }
  return replyText;
}

}  // namespace qx::kairon::shared
