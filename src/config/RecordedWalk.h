#pragma once

// A walk over the devices that keeps every answer it gave, failures
// included, and gives them again: a pass that must merge once more, onto
// what another process saved meanwhile, merges what its walk met without
// walking the folder and the buses again. A replay answers each question
// asked of a device the walk met as the walk answered it then; one the
// walk was not asked it cannot answer, and says so with NotRecorded.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/DeviceIteratorInterface.h"

namespace qxjsonconfig {

class RecordedWalk : public DeviceIteratorInterface {
public:
    // No standard exception: no merge takes it for a device's failure, and
    // nothing of the pass catches it but the one who replays.
    struct NotRecorded {};

    explicit RecordedWalk(std::unique_ptr<DeviceIteratorInterface> walk);

    // Whether the walk was asked anything.
    bool recorded() const { return !devices_.empty(); }
    // From the first device on again, with the answers recorded: the walk
    // itself is asked nothing more.
    void replay();
    // Records a new walk, in place of what was recorded.
    void walkAnew(std::unique_ptr<DeviceIteratorInterface> walk);

    void getBusStringProperty(const char* name, std::string& value) override;
    void getBusU32Property(const char* name, uint32_t& value) override;
    void getDeviceStringProperty(const char* name, std::string& value) override;
    void getDeviceU32Property(const char* name, uint32_t& value) override;
    std::string getInterfacePath() override;
    std::string getPersistentToken() override;
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;
    std::optional<uid_t> getFileOwner() override;

private:
    enum class Question { busText, busNumber, deviceText, deviceNumber, path, token, matching, owner, end, next };
    using Value = std::variant<std::monostate, std::string, uint32_t, std::optional<uid_t>, bool>;
    struct Answer {
        Value value;
        std::exception_ptr failure;
    };
    // Where the walk stood, the answers it gave there.
    using Device = std::map<std::pair<Question, std::string>, Answer>;

    // The recorded answer, or the walk's, which is recorded; a failure is
    // thrown again.
    template <class Ask>
    Value answer(Question question, const std::string& name, Ask ask);
    // A property the walk reads into a variable of the caller's.
    template <class T, class Read>
    T property(Question question, const char* name, Read read);

    std::unique_ptr<DeviceIteratorInterface> walk_;
    std::vector<Device> devices_;
    std::size_t position_ = 0;
    bool replaying_ = false;
};

}  // namespace qxjsonconfig
