// The remote time-synchronisation web service, over the same in-memory
// service model as the client-library stand-in, so that one scenario can be
// run through the local and the remote manager alike.
//
// Resources below "/tamsawebs/" (each name one percent-encoded segment):
//   GET devices                       {"devices":["/tamsawebs/<device>", ...]}
//   GET <device>?attribute=<name>     {"version":1,"data":{<name>: value}}
//   GET <device>                      {"version":1,"data":{service attributes}}
//   GET <device>/<instance>           {"version":1,"data":{instance attributes}}
//   GET <device>/<instance>/<name>    {"version":1,"data":{<name>: value}}
//   PUT <device>/<instance>/<name>    body {"version":1,"data":{<name>:"text"}}
//   PUT <device>/persist              empty body
// A failure of the model is answered with 200 and an error envelope
// {"error":{"success":false,"errorCode":...,"errorText":...,"errorInfo":""}};
// an unknown device or resource with 404; a malformed body with 400; a
// request without the media type in Accept and Content-Type with 415.
//
// Tests reach in through the recorded requests and the faults: a fault
// replaces the answer to the matching requests by any status, any body, and
// may hold the answer back. Requests are recorded only where a test asks
// for it (Options::recordRequests), so that a long run keeps nothing; they
// are counted always.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testhttp/TestHttpServer.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tdmsim {
class ServiceModel;
}

namespace tamsawebs {

inline constexpr const char* kPrefix = "tamsawebs";
inline constexpr const char* kMediaType = "vnd.qx.sync.v1/json; charset=utf-8";

// The request as it came (method, raw target, headers, reassembled body),
// and what the service read from it.
struct Request : tamsa::testhttp::RecordedRequest {
    // The resource below the prefix, each segment percent-decoded, and the
    // decoded value of "attribute=" when the query has one.
    std::vector<std::string> segments;
    std::optional<std::string> attribute;
};

struct Fault {
    // Unset: the status and body the service would answer.
    std::optional<int> status;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    // The answer is held back this long; stopping the service cuts it short.
    std::chrono::milliseconds delay{0};
    // How many matching requests it answers; negative: all of them.
    int times = -1;
};

// The body of an error envelope.
std::string errorEnvelope(int32_t code, const std::string& text, const std::string& info = "");

class WebService {
public:
    struct Options {
        std::string address = "127.0.0.2";
        int port = 80;  // 0: one the system picks
        // The model served; NULL: the service's own, with the default scenario.
        tdmsim::ServiceModel* model = nullptr;
        // Keeps every request and header violation for requests() and
        // headerViolations().
        bool recordRequests = false;
    };

    // Listening when the constructor returns; throws std::runtime_error when
    // the address cannot be bound.
    explicit WebService(Options options);
    WebService();
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    tdmsim::ServiceModel& model() { return *model_; }

    // The devices listed by GET "devices", each naming a device of the model.
    // By default the model's device "system" is listed as "sync_1" and every
    // other device under its own name.
    void exposeDevices(std::map<std::string, std::string> remoteToModel);

    // A fault for the requests whose text below the prefix ("devices",
    // "sync_1?attribute=epochOffsetInNsec", ...) equals the pattern; an empty
    // pattern matches every request. The latest matching fault wins.
    void addFault(const std::string& pattern, Fault fault);
    void clearFaults();

    // The requests recorded, and the count of all requests, since the last
    // clear.
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // One line for each request recorded whose Accept or Content-Type header
    // was not the media type.
    std::vector<std::string> headerViolations() const;

    // Closes the listening socket; later connections are refused.
    void stop();

private:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    void serve(const httplib::Request& request, httplib::Response& response);
    Answer answer(const Request& request);
    std::optional<Fault> takeFault(const std::string& relative);
    std::string modelDevice(const std::string& remote) const;
    std::vector<std::string> listedDevices() const;

    std::unique_ptr<tdmsim::ServiceModel> ownModel_;
    tdmsim::ServiceModel* model_ = nullptr;
    std::unique_ptr<httplib::Server> server_;
    std::string address_;
    int port_ = -1;
    const bool recordRequests_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::optional<std::map<std::string, std::string>> exposed_;
    std::vector<std::pair<std::string, Fault>> faults_;
    std::vector<Request> requests_;
    std::size_t requestCount_ = 0;
    std::vector<std::string> violations_;
};

// "%XX" sequences decoded; anything else, a malformed "%" included, kept.
std::string percentDecode(const std::string& text);

} // namespace tamsawebs
