/*
 * Runs an httplib server on the loopback interface, keeps a copy of the requests it serves and
 * answers them through a handler that can be swapped at run time. A request goes from the route
 * lambda to serve, which logs it and picks up the current handler under mutex_, then runs that
 * handler with the lock released. The same mutex guards stopped_, which lets the destructor wake
 * replies that are being held back. Construction binds the port before it starts the accepting
 * thread; destruction raises the flag, stops the server and then joins.
 */
#include "TestHttpServer.h"

#include <httplib.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace tamsa::testhttp {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  // The sizes must match first, since strncasecmp looks at only a.size() characters: "Host" would
  // otherwise equal "Hostname".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TestHttpServer::Handler fixedReply(Reply reply) {
  return [reply = std::move(reply)](const RecordedRequest&) { return reply; };
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::headerCount(const std::string& name) const {
  std::size_t count = 0;
  for (const auto& entry : headers) {
    count += sameName(entry.first, name) ? 1 : 0;
  }
  return count;
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {
  Reply empty;
  empty.body = "{}";
  // Set without the lock, as no accepting thread exists until the end of the constructor.
  handler_ = fixedReply(std::move(empty));

  const auto route = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  const std::string any = ".*";
  server_->Get(any, route);
  server_->Put(any, route);
  server_->Post(any, route);
  server_->Delete(any, route);
  server_->Patch(any, route);
  server_->Options(any, route);
  // "Expect: 100-continue" is answered with 100 so that the body follows.
  server_->set_expect_100_continue_handler(
      [](const httplib::Request&, httplib::Response&) { return 100; });

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) {
    throw std::runtime_error("TestHttpServer: cannot bind to the loopback interface");
  }
  // The socket listens already, so requests wait in its backlog until the
  // accepting thread runs.
  thread_ = startAccepting(*server_);
}

TestHttpServer::~TestHttpServer() {
  {
    // Changing the flag under the mutex means a delayed reply cannot test it, miss the
    // notification and then sleep on, which would hold up the join.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

std::string TestHttpServer::baseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::setReply(Reply reply) { setHandler(fixedReply(std::move(reply))); }

void TestHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

RecordedRequest TestHttpServer::lastRequest() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) {
    throw std::logic_error("TestHttpServer: no request arrived");
  }
  return requests_.back();
}

void TestHttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::thread startAccepting(httplib::Server& server) {
  // Shared with the thread, which may write it long after this function has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&server, ended] {
    server.listen_after_bind();
    *ended = true;
  });
  while (!server.is_running() && !*ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return thread;
}

RecordedRequest recordRequest(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.target = request.target;
  recorded.path = request.path;
  recorded.body = request.body;
  for (const auto& entry : request.headers) {
    // The server adds these itself; they did not come from the client.
    if (entry.first == "REMOTE_ADDR" || entry.first == "REMOTE_PORT" || entry.first == "LOCAL_ADDR" ||
        entry.first == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.push_back(entry);
  }
  return recorded;
}

void TestHttpServer::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded = recordRequest(request);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    // Working on a copy lets setHandler replace the original during the call, and lets a handler
    // call requests() or setReply() without deadlocking on this non-recursive mutex.
    handler = handler_;
  }
  Reply reply = handler(recorded);
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait gives up the lock, so other requests are still recorded meanwhile. The predicate
    // ignores spurious wake-ups and ends the wait at once if the stop came first; the reply is
    // filled in either way.
    stopping_.wait_for(lock, reply.delay, [this] { return stopped_; });
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) {
    response.set_header(name, value);
  }
  response.set_content(reply.body, reply.contentType);
}

}  // namespace tamsa::testhttp
