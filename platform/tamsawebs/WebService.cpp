/*
 * Serves a device model over HTTP as JSON, with faults that a test can inject. Every routed
 * request enters serve, which splits the target, checks the headers, logs the request and picks a
 * fault, then lets answer translate path and method into a model call. Handlers run on the
 * server's threads while the test calls the public methods, so the log, faults, exposed names and
 * stop flag share mutex_. The constructor binds before it starts the accepting thread, and stop
 * wakes delayed answers before it joins that thread.
 */
#include "tamsawebs/WebService.h"

#include <cjson/cJSON.h>
#include <httplib.h>

#include <stdexcept>

#include "tdmmodel/ServiceModel.h"

namespace tamsawebs {

namespace {

// Slashes at both ends let serve strip this as a prefix and the device list put it straight before
// a name.
const std::string kRoot = std::string("/") + kPrefix + "/";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part, so the
// positions of path segments stay true.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

// Returns the text quoted and escaped, ready to be pasted into JSON. The printed buffer and the
// item are separate allocations, so both are released.
std::string jsonString(const std::string& text) {
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(item);
    std::string out = printed ? printed : "\"\"";
    cJSON_free(printed);
    cJSON_Delete(item);
    return out;
}

// The argument must be serialized JSON already; it is inserted without quoting.
std::string wrapData(const std::string& json) { return "{\"version\":1,\"data\":" + json + "}"; }

// Owns the parsed tree, with item null when the text is not JSON. Copying is barred because two
// owners would delete the same tree.
struct JsonTree {
    cJSON* item;
    explicit JsonTree(const std::string& text) : item(cJSON_Parse(text.c_str())) {}
    ~JsonTree() { cJSON_Delete(item); }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
};

// The one text value of an attribute body {"version":1,"data":{name:"text"}}.
std::optional<std::string> attributeValue(const std::string& body, const std::string& name) {
    const JsonTree tree(body);
    // Looking up members before checking the tree is fine: cJSON returns null for a null or
    // missing item, and its type tests are false for null.
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(tree.item, "version");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(tree.item, "data");
    if (!cJSON_IsObject(tree.item) || !cJSON_IsNumber(version) || version->valuedouble != 1 || !cJSON_IsObject(data))
        return std::nullopt;
    const cJSON* value = data->child;
    // Exactly one member may be present, so {"a":"1","b":"2"} is refused even when name is "a".
    if (value == nullptr || value->next != nullptr || name != value->string || !cJSON_IsString(value))
        return std::nullopt;
    return std::string(value->valuestring);
}

} // namespace

std::string percentDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "%2F" becomes 2 * 16 + 15 = 47, a slash. An incomplete or non-hex sequence such as "%4"
        // or "%zz" is kept as written, and so is "+".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string errorEnvelope(int32_t code, const std::string& text, const std::string& info) {
    return "{\"error\":{\"success\":false,\"errorCode\":" + std::to_string(code) + ",\"errorText\":" +
           jsonString(text) + ",\"errorInfo\":" + jsonString(info) + "}}";
}

WebService::WebService() : WebService(Options{}) {}

WebService::WebService(Options options)
    : server_(std::make_unique<httplib::Server>()), address_(options.address), recordRequests_(options.recordRequests) {
    // A model given in the options is only borrowed and must outlive the service; otherwise the
    // service owns one of its own.
    if (options.model) {
        model_ = options.model;
    } else {
        ownModel_ = std::make_unique<tdmsim::ServiceModel>();
        model_ = ownModel_.get();
    }
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    // One handler takes all paths, so unknown ones are logged and open to faults like the rest.
    server_->Get(".*", route);
    server_->Put(".*", route);
    server_->Post(".*", route);
    server_->Delete(".*", route);
    // The body of a request sent with "Expect: 100-continue" follows the 100.
    server_->set_expect_100_continue_handler([](const httplib::Request&, httplib::Response&) { return 100; });
    // An idle kept-alive connection holds up a stop no longer than this.
    server_->set_keep_alive_timeout(1);
    // Headers and body go out as separate writes; without this the body
    // waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);

    // Port 0 lets the system choose, and port_ then holds the chosen port. A failed bind to a
    // fixed port leaves port_ untouched, so the check below relies on its initial value being
    // negative.
    if (options.port == 0) {
        port_ = server_->bind_to_any_port(address_);
    } else if (server_->bind_to_port(address_, options.port)) {
        port_ = options.port;
    }
    if (port_ < 0)
        throw std::runtime_error("tamsawebs: cannot bind " + address_ + " port " + std::to_string(options.port));
    // Requests wait in the socket's backlog until the thread accepts them.
    thread_ = tamsa::testhttp::startAccepting(*server_);
}

WebService::~WebService() { stop(); }

// May be called again, as the destructor does, since the thread is joined only while joinable. The
// flag is set under the mutex so that a handler about to wait out a delay cannot miss the wake-up.
void WebService::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

// Replaces the model's own names for both listing and lookup; an empty map therefore hides all
// devices.
void WebService::exposeDevices(std::map<std::string, std::string> remoteToModel) {
    std::lock_guard lock(mutex_);
    exposed_ = std::move(remoteToModel);
}

// An empty pattern matches every request; otherwise it must equal the target after the root, still
// percent-encoded and with its query.
void WebService::addFault(const std::string& pattern, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.emplace_back(pattern, std::move(fault));
}

void WebService::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Request> WebService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t WebService::requestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

// Also resets the count and the header violations, but leaves faults and exposed devices in place.
void WebService::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    requestCount_ = 0;
    violations_.clear();
}

std::vector<std::string> WebService::headerViolations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

// Searches from the newest fault back, so a later one overrides an earlier one until it is used
// up. With times 1 it serves a single request and then, at 0, is passed over; a negative count
// never runs out.
std::optional<Fault> WebService::takeFault(const std::string& relative) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
        if ((!it->first.empty() && it->first != relative) || it->second.times == 0)
            continue;
        if (it->second.times > 0)
            --it->second.times;
        return it->second;
    }
    return std::nullopt;
}

std::vector<std::string> WebService::listedDevices() const {
    std::vector<std::string> names;
    std::lock_guard lock(mutex_);
    if (exposed_) {
        for (const auto& entry : *exposed_)
            names.push_back(entry.first);
        return names;
    }
    for (const std::string& device : model_->deviceNames())
        names.push_back(device == "system" ? "sync_1" : device);
    return names;
}

// The model's device of a listed name, or "" when none is listed so.
std::string WebService::modelDevice(const std::string& remote) const {
    {
        std::lock_guard lock(mutex_);
        if (exposed_) {
            auto it = exposed_->find(remote);
            return it == exposed_->end() ? std::string() : it->second;
        }
    }
    if (remote == "sync_1" && model_->hasDevice("system"))
        return "system";
    // The bare name "system" is refused because the device is listed only as sync_1.
    return remote != "system" && model_->hasDevice(remote) ? remote : std::string();
}

WebService::Answer WebService::answer(const Request& request) {
    const auto notFound = [] { return Answer{404, "{}"}; };
    // A refusal by the model is still HTTP 200, with the error told in the body; 404 is kept for
    // paths that lead nowhere.
    const auto fromModel = [](const tdmsim::Result& result, const std::string& json) {
        if (!result)
            return Answer{200, errorEnvelope(result.code, result.message)};
        return Answer{200, wrapData(json)};
    };
    const std::vector<std::string>& segments = request.segments;
    if (segments.empty())
        return notFound();

    // Must come before the device lookup, which would take "devices" for a device name.
    if (request.method == "GET" && segments.size() == 1 && segments[0] == "devices" && !request.attribute) {
        std::string list = "{\"devices\":[";
        const std::vector<std::string> names = listedDevices();
        for (size_t i = 0; i < names.size(); ++i)
            list.append(i ? "," : "").append(jsonString(kRoot + names[i]));
        return Answer{200, list + "]}"};
    }

    const std::string device = modelDevice(segments[0]);
    if (device.empty())
        return notFound();
    // The model calls below fill this while the arguments of fromModel are evaluated. fromModel
    // takes it by reference and so reads the filled text whatever the evaluation order; a by-value
    // parameter could copy it while still empty.
    std::string json;

    if (request.method == "GET") {
        if (segments.size() == 1 && request.attribute) {
            const std::string& name = *request.attribute;
            if (name == "selectedTrId" || name == "selectedTrOffsetNanos") {
                bool selected = false;
                std::string trId;
                int64_t offset = 0;
                const tdmsim::Result result = name == "selectedTrId"
                                                  ? model_->selectedTrId(device, selected, trId)
                                                  : model_->selectedTrOffsetNanos(device, selected, offset);
                // An offset of 250 goes out as the text "250", not as a number, and null stands
                // for no selection.
                const std::string value =
                    !selected ? "null" : jsonString(name == "selectedTrId" ? trId : std::to_string(offset));
                return fromModel(result, std::string("{").append(jsonString(name)).append(":").append(value).append("}"));
            }
            if (name == "apiVersion")
                return Answer{200, wrapData("{\"apiVersion\":\"1\"}")};
            return fromModel(model_->tdmAttrJson(device, name, json), json);
        }
        if (request.attribute)
            return notFound();
        if (segments.size() == 1)
            return fromModel(model_->tdmMetadataJson(device, json), json);
        if (segments.size() == 2)
            return fromModel(model_->trMetadataJson(device, segments[1], json), json);
        if (segments.size() == 3)
            return fromModel(model_->trAttrJson(device, segments[1], segments[2], json), json);
        return notFound();
    }

    if (request.method == "PUT" && !request.attribute) {
        if (segments.size() == 2 && segments[1] == "persist")
            return fromModel(model_->persistConfig(device), "{}");
        if (segments.size() == 3) {
            // The member name in the body must repeat the last path segment; a mismatch ends in
            // 400 before the model is touched.
            const std::optional<std::string> value = attributeValue(request.body, segments[2]);
            if (!value)
                return Answer{400, errorEnvelope(-1, "the body is not {\"version\":1,\"data\":{name:text}}")};
            return fromModel(model_->setTrAttr(device, segments[1], segments[2], *value), "{}");
        }
        return notFound();
    }
    // Reached only for a known device, for example by POST, DELETE or a PUT with an attribute
    // query.
    return Answer{405, "{}"};
}

void WebService::serve(const httplib::Request& http, httplib::Response& response) {
    Request request;
    // Fills just the inherited part of the request; segments and attribute are set below and stay
    // empty for a target outside the root, which then gets 404.
    static_cast<tamsa::testhttp::RecordedRequest&>(request) = tamsa::testhttp::recordRequest(http);
    // The target is split before decoding, so that an encoded "/" or "?"
    // stays inside its name.
    std::string relative;
    if (request.target.compare(0, kRoot.size(), kRoot) == 0) {
        relative = request.target.substr(kRoot.size());
        // "dev/a%2Fb?attribute=x" yields the segments "dev" and "a/b" and the attribute "x".
        const size_t query = relative.find('?');
        for (const std::string& segment : split(relative.substr(0, query), '/'))
            request.segments.push_back(percentDecode(segment));
        if (query != std::string::npos)
            for (const std::string& parameter : split(relative.substr(query + 1), '&'))
                if (parameter.compare(0, 10, "attribute=") == 0)
                    request.attribute = percentDecode(parameter.substr(10));
    }

    std::string violation;
    for (const char* name : {"Accept", "Content-Type"}) {
        const std::optional<std::string> value = request.header(name);
        // The comparison is exact, so a media type with a parameter added counts as a violation,
        // as does a missing header, even on a GET.
        if (!value || *value != kMediaType)
            violation += std::string(violation.empty() ? "" : "; ") + name + ": " + value.value_or("<none>");
    }
    {
        std::lock_guard lock(mutex_);
        // Counted even when recording is off, and before the answer is made, so a test can see a
        // request that is still being delayed.
        ++requestCount_;
        if (recordRequests_) {
            requests_.push_back(request);
            if (!violation.empty())
                violations_.push_back(request.method + " " + request.target + ": " + violation);
        }
    }

    // Taken before the header check decides, so a request answered with 415 still uses up a fault
    // and waits for its delay.
    const std::optional<Fault> fault = takeFault(relative);
    Answer answer;
    if (!violation.empty()) {
        answer = Answer{415, "{}"};
    } else if (fault && fault->status && fault->body) {
        // A fault with both status and body replaces the answer entirely and the model is never
        // called, so a PUT changes nothing.
        answer = Answer{*fault->status, *fault->body, fault->contentType};
    } else {
        // With only a status or only a body in the fault, the model runs first and one part is
        // overwritten: a PUT given just status 500 still changes the model. The local variable
        // hides the method, hence this->.
        answer = this->answer(request);
        if (fault && fault->status)
            answer.status = *fault->status;
        if (fault && fault->body) {
            answer.body = *fault->body;
            answer.contentType = fault->contentType;
        }
    }
    if (fault && fault->delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The wait releases the mutex, so other requests go on meanwhile, and stop cuts it short.
        // The model has already been asked by then, so a delayed PUT takes effect before its reply
        // is sent.
        stopping_.wait_for(lock, fault->delay, [this] { return stopped_; });
    }
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType);
}

} // namespace tamsawebs
