/*
 * Checks how a CompositeDeviceIterator joins up to five member iterators into one walk, using
 * gmock members that record their own destruction. The member() factory scripts each mock so that
 * its answers carry its name and current position, and the table-driven test compares those
 * answers with the walk it expects. The same test then destroys the composite and reads the shared
 * destruction log to see who deleted the members and in which order. Two shorter tests cover a
 * member that throws and a composite with nothing to stand on.
 */
#include "config/CompositeDeviceIterator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Exception.h"

namespace {

using qxjsonconfig::CompositeDeviceIterator;
using qxjsonconfig::DeviceIteratorInterface;
using ::testing::_;
using ::testing::NiceMock;

class MemberMock : public DeviceIteratorInterface {
public:
    MOCK_METHOD(void, getBusStringProperty, (const char*, std::string&), (override));
    MOCK_METHOD(void, getBusU32Property, (const char*, uint32_t&), (override));
    MOCK_METHOD(void, getDeviceStringProperty, (const char*, std::string&), (override));
    MOCK_METHOD(void, getDeviceU32Property, (const char*, uint32_t&), (override));
    MOCK_METHOD(std::string, getInterfacePath, (), (override));
    MOCK_METHOD(std::string, getPersistentToken, (), (override));
    MOCK_METHOD(std::string, getDeviceMatchingToken, (), (override));
    MOCK_METHOD(void, next, (), (override));
    MOCK_METHOD(bool, atEnd, (), (override));

    // Appends to the caller's log, so destroyed must be set before the mock dies and the vector
    // must outlive it.
    ~MemberMock() override { destroyed->push_back(name); }

    std::string name;
    std::vector<std::string>* destroyed = nullptr;
};

// A member named `name` standing on `devices` devices in turn; each slot
// answers with the member's name and the device's index, so a forwarded
// call shows which member and device it reached.
MemberMock* member(const std::string& name, int devices, std::vector<std::string>& destroyed)
{
    // The caller receives a raw pointer and owns it until it hands it to an owning composite.
    // NiceMock keeps calls without an expectation from printing warnings.
    auto* mock = new NiceMock<MemberMock>();
    mock->name = name;
    mock->destroyed = &destroyed;
    // The lambdas copy the shared pointer, not the number, so one next() moves the position that
    // all the other answers read.
    auto position = std::make_shared<int>(0);
    // Evaluated at each call: member "c" after one next() gives "c1".
    auto here = [name, position] { return name + std::to_string(*position); };
    ON_CALL(*mock, atEnd()).WillByDefault([position, devices] { return *position >= devices; });
    ON_CALL(*mock, next()).WillByDefault([position] { ++*position; });
    ON_CALL(*mock, getPersistentToken()).WillByDefault([here] { return "token:" + here(); });
    ON_CALL(*mock, getInterfacePath()).WillByDefault([here] { return "/dev/" + here(); });
    ON_CALL(*mock, getDeviceMatchingToken()).WillByDefault(here);
    // Bus strings are marked with @ and device strings with #, as the numbers start at 100 and
    // 200, so a call forwarded to the wrong slot shows up in the value.
    ON_CALL(*mock, getBusStringProperty(_, _)).WillByDefault([here](const char* property, std::string& value) {
        value = std::string(property) + "@" + here();
    });
    ON_CALL(*mock, getDeviceStringProperty(_, _)).WillByDefault([here](const char* property, std::string& value) {
        value = std::string(property) + "#" + here();
    });
    ON_CALL(*mock, getBusU32Property(_, _)).WillByDefault([position](const char*, uint32_t& value) {
        value = 100 + static_cast<uint32_t>(*position);
    });
    ON_CALL(*mock, getDeviceU32Property(_, _)).WillByDefault([position](const char*, uint32_t& value) {
        value = 200 + static_cast<uint32_t>(*position);
    });
    return mock;
}

// Distinct from 0, which makes a real member that is at its end from the start.
constexpr int kNull = -1;

struct Case {
    const char* what;
    std::vector<int> members;  // devices per member, kNull for a NULL pointer
    bool owns;
    std::vector<std::string> walk;  // the devices, as member name and index
};

TEST(CompositeDeviceIterator, WalksItsMembersInOrderAndKeepsOrDeletesThem)
{
    const Case cases[] = {
        {"all members null", {kNull, kNull, kNull, kNull, kNull}, false, {}},
        {"empty first member", {0, 0, 2}, false, {"c0", "c1"}},
        {"empty middle member", {1, 0, 2}, false, {"a0", "c0", "c1"}},
        {"owning: members deleted last first", {2, kNull, 0, 1, 1}, true, {"a0", "a1", "d0", "e0"}},
        {"non-owning: members left alive", {1, 1, kNull, 0}, false, {"a0", "b0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> destroyed;
        std::vector<MemberMock*> given;
        std::vector<std::string> alive;
        for (size_t i = 0; i < c.members.size(); ++i) {
            // A null slot still uses up its letter: {2, kNull, 0, 1, 1} makes a, c, d and e, hence
            // the walk a0, a1, d0, e0.
            const std::string name(1, static_cast<char>('a' + i));
            given.push_back(c.members[i] == kNull ? nullptr : member(name, c.members[i], destroyed));
            if (given.back() != nullptr) {
                alive.push_back(name);
            }
        }
        // Cases may list fewer than five members; the remaining constructor arguments become null.
        given.resize(5, nullptr);

        auto composite = std::make_unique<CompositeDeviceIterator>(c.owns, given[0], given[1], given[2], given[3],
                                                                   given[4]);
        std::vector<std::string> walk;
        for (; !composite->atEnd(); composite->next()) {
            // The matching token is the bare name and index, so it serves as the key from which
            // the other expected answers are built.
            const std::string device = composite->getDeviceMatchingToken();
            walk.push_back(device);
            // Every slot reaches the member that stands on the device.
            EXPECT_EQ(composite->getPersistentToken(), "token:" + device);
            EXPECT_EQ(composite->getInterfacePath(), "/dev/" + device);
            std::string text;
            composite->getBusStringProperty("pciSlotPath", text);
            EXPECT_EQ(text, "pciSlotPath@" + device);
            composite->getDeviceStringProperty("serialNumber", text);
            EXPECT_EQ(text, "serialNumber#" + device);
            uint32_t number = 0;
            composite->getBusU32Property("pciBusNumber", number);
            // Reads the index as a single digit, so a case may give a member at most ten devices.
            // For "c1" the bus number is 101 and the device number 201.
            EXPECT_EQ(number, 100u + static_cast<uint32_t>(device[1] - '0'));
            composite->getDeviceU32Property("pciDeviceID", number);
            EXPECT_EQ(number, 200u + static_cast<uint32_t>(device[1] - '0'));
        }
        EXPECT_EQ(walk, c.walk);
        composite->next();  // harmless at the end
        EXPECT_TRUE(composite->atEnd());

        // Destroyed here, before the log is read, since the checks below depend on what its
        // destructor did.
        composite.reset();
        if (c.owns) {
            // The log must be the reverse of creation without the null slots: e, d, c, a in the
            // owning case, where c is deleted although it had no device.
            EXPECT_EQ(destroyed, std::vector<std::string>(alive.rbegin(), alive.rend()));
        } else {
            EXPECT_TRUE(destroyed.empty());
            // The members still belong to the test; deleting the null entries does nothing.
            for (MemberMock* m : given) {
                delete m;
            }
            EXPECT_EQ(destroyed, alive);
        }
    }
}

TEST(CompositeDeviceIterator, PassesAMemberFailureOnUnchanged)
{
    std::vector<std::string> destroyed;
    // Declared after the log it writes to and before the composite that points to it, so
    // destruction runs in the reverse, valid order. The composite is non-owning, which leaves the
    // one delete to this pointer.
    std::unique_ptr<MemberMock> first(member("a", 1, destroyed));
    EXPECT_CALL(*first, getPersistentToken()).WillOnce([]() -> std::string { throw std::runtime_error("unreadable"); });
    CompositeDeviceIterator composite(false, first.get());
    // The inner catch checks the message and rethrows, so that the outer macro can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                composite.getPersistentToken();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "unreadable");
                throw;
            }
        },
        std::runtime_error);
}

TEST(CompositeDeviceIterator, AnExhaustedCompositeAnswersNotFound)
{
    CompositeDeviceIterator composite(true, nullptr);
    ASSERT_TRUE(composite.atEnd());
    // A plain try block is used because the error code has to be read from the exception; reaching
    // ADD_FAILURE means nothing was thrown.
    try {
        composite.getPersistentToken();
        ADD_FAILURE() << "no failure";
    } catch (const qxerr::Exception& e) {
        EXPECT_EQ(e.code(), -52006) << e.what();
    }
    // A non-zero start value shows that the failing call leaves the output argument untouched.
    uint32_t value = 7;
    EXPECT_THROW(composite.getBusU32Property("pciBusNumber", value), qxerr::Exception);
    EXPECT_EQ(value, 7u);
}

}  // namespace
