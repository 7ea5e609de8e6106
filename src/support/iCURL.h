// The HTTP transport of the remote time-reference manager: GET and PUT of
// JSON documents below a base address and a path prefix. Every failure is
// raised as qxerr::Exception with a code of the family below.
#pragma once

#include <cstdint>
#include <string>

namespace qx::kairon::shared {

// Status codes of the HTTP client.
constexpr int32_t kInternalSoftwareError = -411350;
constexpr int32_t kInternalSoftwareErrorFailedInitialize = -411351;
constexpr int32_t kInvalidEndStationURI = -411352;
constexpr int32_t kInvalidURIPrefix = -411353;
constexpr int32_t kNetworkClientBadRequestError = -411354;
constexpr int32_t kNetworkClientUnauthorizedError = -411355;
constexpr int32_t kNetworkClientNotFoundError = -411356;
constexpr int32_t kNetworkClientRequestTimeoutError = -411357;
constexpr int32_t kNetworkClientError = -411358;
constexpr int32_t kNetworkServerError = -411359;
constexpr int32_t kInvalidJSONResponseFromServer = -411360;
constexpr int32_t kInternalSoftwareErrorUnknownNetworkError = -411361;
constexpr int32_t kNetworkClientUnsupportedMediaType = -411370;
// HTTP 202: accepted but not finished; raised like an error.
constexpr int32_t kNetworkClientInProgress = 411369;

class iCURL {
 public:
  virtual ~iCURL() = default;

  // Called once: the base address ("http://" host), the path prefix and the
  // time limit of each whole request in milliseconds.
  virtual void initialize(const std::string& uri, const std::string& prefix, int32_t timeoutInMS) = 0;
  // The media type of both the Accept and the Content-Type header.
  virtual void setMediaType(const std::string& mediaType) = 0;
  virtual void setCredentials(const std::string& username, const std::string& password) = 0;
  // Sends the body, consuming it from its front: it is empty afterwards when
  // all of it went out. Returns the reply text.
  virtual std::string put(const std::string& path, std::string& body) = 0;
  virtual std::string get(const std::string& path) = 0;
};

}  // namespace qx::kairon::shared
