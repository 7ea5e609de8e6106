/*
 * Answers questions about devices from a store and passes to the wrapped walk only those not asked
 * before at the same position. position_ selects a map in devices_, keyed by the kind of question
 * and the property name, and next() moves it on. While recording, a missing answer is fetched and
 * kept; after replay() it raises NotRecorded instead. walkAnew() drops the store and returns to
 * recording.
 */
#include "config/RecordedWalk.h"

#include <utility>

namespace qxjsonconfig {

RecordedWalk::RecordedWalk(std::unique_ptr<DeviceIteratorInterface> walk) : walk_(std::move(walk)) {}

void RecordedWalk::replay()
{
    replaying_ = true;
    position_ = 0;
}

void RecordedWalk::walkAnew(std::unique_ptr<DeviceIteratorInterface> walk)
{
    walk_ = std::move(walk);
    devices_.clear();
    position_ = 0;
    replaying_ = false;
}

template <class Ask>
RecordedWalk::Value RecordedWalk::answer(Question question, const std::string& name, Ask ask)
{
    if (position_ >= devices_.size()) {
        if (replaying_) {
            throw NotRecorded{};
        }
        // A position gets its map at the first question asked there. next() stores its own answer
        // before it moves on, so the store grows by one map at a time.
        devices_.resize(position_ + 1);
    }
    Device& device = devices_[position_];
    // The kind is part of the key, so one name asked as text and as a number has two separate
    // answers. Questions without a property name use an empty one.
    const auto key = std::make_pair(question, name);
    auto found = device.find(key);
    if (found == device.end()) {
        if (replaying_) {
            throw NotRecorded{};
        }
        // Asked again, the walk answers as it did the first time: what a
        // replay gives.
        Answer given;
        try {
            given.value = ask();
        } catch (...) {
            given.failure = std::current_exception();
        }
        found = device.emplace(key, std::move(given)).first;
    }
    if (found->second.failure) {
        std::rethrow_exception(found->second.failure);
    }
    return found->second.value;
}

template <class T, class Read>
T RecordedWalk::property(Question question, const char* name, Read read)
{
    return std::get<T>(answer(question, name, [&] {
        // Reading into a local leaves the caller's variable unchanged when the read throws. T must
        // be the type stored for this kind of question, or std::get throws.
        T value{};
        (walk_.get()->*read)(name, value);
        return Value(std::move(value));
    }));
}

void RecordedWalk::getBusStringProperty(const char* name, std::string& value)
{
    value = property<std::string>(Question::busText, name, &DeviceIteratorInterface::getBusStringProperty);
}

void RecordedWalk::getBusU32Property(const char* name, uint32_t& value)
{
    value = property<uint32_t>(Question::busNumber, name, &DeviceIteratorInterface::getBusU32Property);
}

void RecordedWalk::getDeviceStringProperty(const char* name, std::string& value)
{
    value = property<std::string>(Question::deviceText, name, &DeviceIteratorInterface::getDeviceStringProperty);
}

void RecordedWalk::getDeviceU32Property(const char* name, uint32_t& value)
{
    value = property<uint32_t>(Question::deviceNumber, name, &DeviceIteratorInterface::getDeviceU32Property);
}

std::string RecordedWalk::getInterfacePath()
{
    return std::get<std::string>(answer(Question::path, {}, [&] { return Value(walk_->getInterfacePath()); }));
}

std::string RecordedWalk::getPersistentToken()
{
    return std::get<std::string>(answer(Question::token, {}, [&] { return Value(walk_->getPersistentToken()); }));
}

std::string RecordedWalk::getDeviceMatchingToken()
{
    return std::get<std::string>(
        answer(Question::matching, {}, [&] { return Value(walk_->getDeviceMatchingToken()); }));
}

std::optional<uid_t> RecordedWalk::getFileOwner()
{
    return std::get<std::optional<uid_t>>(
        answer(Question::owner, {}, [&] { return Value(walk_->getFileOwner()); }));
}

// The position behind the last device gets a map as well, which holds the true answer that ends a
// replayed loop.
bool RecordedWalk::atEnd()
{
    return std::get<bool>(answer(Question::end, {}, [&] { return Value(walk_->atEnd()); }));
}

void RecordedWalk::next()
{
    // The empty value records that the step succeeded. If it failed, answer() throws before
    // position_ changes, and asking again repeats that failure without moving the wrapped walk.
    answer(Question::next, {}, [&] {
        walk_->next();
        return Value();
    });
    ++position_;
}

}  // namespace qxjsonconfig
