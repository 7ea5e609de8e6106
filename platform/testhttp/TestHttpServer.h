// An HTTP server for tests, run in the test's own process on the loopback
// interface at a port the system picks. It records every request it gets
// (method, target, headers, body) and answers each one with the reply the
// test chose: any status, any body, extra headers, after a delay.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tamsa::testhttp {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included, nothing decoded
  std::string path;    // decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
  std::string body;    // chunked bodies arrive reassembled

  // Value of the first header of that name (compared without regard to
  // ASCII case), or nothing.
  std::optional<std::string> header(const std::string& name) const;
  // Number of headers of that name.
  std::size_t headerCount(const std::string& name) const;
};

// The request as the client sent it, without the members the server adds.
RecordedRequest recordRequest(const httplib::Request& request);

// Runs the accepting loop of a bound server on a new thread and returns
// once the loop runs (or has already ended): a stop before that would go
// unseen and leave the thread waiting for ever.
std::thread startAccepting(httplib::Server& server);

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The answer is held back this long; the server's shutdown cuts it short.
  std::chrono::milliseconds delay{0};
};

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listening when the constructor returns; every request is answered with
  // 200 and the body {} until a reply or handler is set.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:" port
  std::string baseAddress() const;

  // The same reply for every later request.
  void setReply(Reply reply);
  // A reply computed per request (called on the server's threads).
  void setHandler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // The latest request; the test fails loudly (std::logic_error) when none came.
  RecordedRequest lastRequest() const;
  void clearRequests();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tamsa::testhttp
