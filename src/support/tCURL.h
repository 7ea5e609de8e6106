// The HTTP client over the run-time binding of the HTTP library. One easy
// handle serves every request of the object; it carries one transfer at a
// time and holds no lock, so its owner must not use it from two threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/dyncurl.h"
#include "support/iCURL.h"

namespace qx::kairon::shared {

class tCURL : public iCURL {
 public:
  // A reply body larger than this ends the transfer as a failure.
  static constexpr std::size_t kMaxReplySize = std::size_t{16} << 20;

  tCURL();
  ~tCURL() override;
  tCURL(const tCURL&) = delete;
  tCURL& operator=(const tCURL&) = delete;

  void initialize(const std::string& uri, const std::string& prefix, int32_t timeoutInMS) override;
  void setMediaType(const std::string& mediaType) override;
  void setCredentials(const std::string& username, const std::string& password) override;
  std::string put(const std::string& path, std::string& body) override;
  std::string get(const std::string& path) override;

  // The HTTP library's callbacks; the user pointer is the reply text or the
  // upload source.
  static std::size_t _writeCallback(char* data, std::size_t size, std::size_t count, void* target);
  static std::size_t _readCallback(char* buffer, std::size_t size, std::size_t count, void* source);
  // Opens the connection's socket close-on-exec from the start, so that no
  // program the application runs meanwhile inherits it.
  static curl_socket_t _openSocketCallback(void* user, curlsocktype purpose, struct curl_sockaddr* address);

  // The reply text of a body whose HTTP status went on to the envelope: the
  // "result" value's text or the whole body; raises the server's failure
  // or kInvalidJSONResponseFromServer.
  static std::string interpretReply(const std::string& reply);

 protected:
  std::string performRequest(bool upload, const std::string& path, std::string& reply, std::string& source);

  CURL* _connection = nullptr;
  std::string tempBufferForGet;
  std::string putTextBuffer;
  std::string _uri;
  std::string _prefix;
  int32_t _timeoutInMS = 0;
  std::string _acceptType;
  std::string _contentType;
  std::string _username;
  std::string _password;
};

}  // namespace qx::kairon::shared
