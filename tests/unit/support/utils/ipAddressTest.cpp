// getIpAddress over scripted interface lists: this executable defines
// getifaddrs and freeifaddrs itself.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include <cjson/cJSON.h>

#include "support/Exception.h"
#include "support/utils.h"

namespace {

// Builds the linked list that getifaddrs hands out and counts the calls. The containers are deques
// because appending leaves existing elements where they are; in a vector, growth would invalidate
// the pointers between entries, names and addresses.
struct FakeInterfaces {
    std::deque<ifaddrs> entries;
    std::deque<std::string> names;
    std::deque<sockaddr_storage> addresses;
    bool fail = false;
    int listCalls = 0;
    int freeCalls = 0;

    void add(const char* name, int family, const char* address)
    {
        names.emplace_back(name);
        ifaddrs entry{};
        entry.ifa_name = names.back().data();
        // AF_UNSPEC makes an entry without an address: ifa_addr stays null, as it can for real
        // interfaces.
        if (family != AF_UNSPEC) {
            // Large enough and suitably aligned for both address families.
            sockaddr_storage storage{};
            if (family == AF_INET) {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
                in4->sin_family = AF_INET;
                inet_pton(AF_INET, address, &in4->sin_addr);
            } else {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
                in6->sin6_family = AF_INET6;
                inet_pton(AF_INET6, address, &in6->sin6_addr);
            }
            addresses.push_back(storage);
            entry.ifa_addr = reinterpret_cast<sockaddr*>(&addresses.back());
        }
        entries.push_back(entry);
        // Links all entries anew after each addition. The last one keeps the null ifa_next it was
        // initialized with, which ends the list.
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            entries[i].ifa_next = &entries[i + 1];
        }
    }
};

// The replaced system functions have fixed signatures, so the current script reaches them through
// this pointer. It is null when no test of the fixture runs.
FakeInterfaces* fake = nullptr;

class GetIpAddress : public ::testing::Test {
protected:
    void SetUp() override { fake = &interfaces; }
    void TearDown() override { fake = nullptr; }
    FakeInterfaces interfaces;
};

TEST_F(GetIpAddress, FirstIPv4AddressOfTheExactName)
{
    // The IPv6 entry and the one without an address come first on purpose: the search has to pass
    // over them and go on to the next "eth0".
    interfaces.add("eth0", AF_INET6, "fe80::1");
    interfaces.add("eth0", AF_UNSPEC, nullptr);
    interfaces.add("eth1", AF_INET, "10.0.0.2");
    interfaces.add("eth0", AF_INET, "192.168.1.20");
    interfaces.add("eth0", AF_INET, "192.168.1.21");
    interfaces.add("v6only", AF_INET6, "2001:db8::5");
    interfaces.add("noaddr", AF_UNSPEC, nullptr);

    struct Case {
        const char* name;
        const char* address;
    };
    // A prefix, another letter case and a longer name must not match; an interface without an IPv4
    // address gives an empty text.
    const Case cases[] = {
        {"eth0", "192.168.1.20"}, {"eth1", "10.0.0.2"}, {"v6only", ""}, {"noaddr", ""},
        {"eth", ""},              {"ETH0", ""},         {"eth00", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getIpAddress(c.name), c.address) << c.name;
    }
    EXPECT_EQ(interfaces.listCalls, 7);
    // One release per lookup, including those that found nothing.
    EXPECT_EQ(interfaces.freeCalls, 7);
}

TEST_F(GetIpAddress, EmptyNameDoesNotReadTheList)
{
    // An entry with an empty name exists, so a lookup that did read the list would find an
    // address.
    interfaces.add("", AF_INET, "1.2.3.4");
    EXPECT_EQ(getIpAddress(""), "");
    EXPECT_EQ(interfaces.listCalls, 0);
}

TEST_F(GetIpAddress, FailureToReadTheListRaisesInternalSoftware)
{
    interfaces.fail = true;
    try {
        getIpAddress("eth0");
        FAIL() << "no exception";
    } catch (const qxerr::Exception& e) {
        // The constant exceeds the int32_t range, so the code is a negative number.
        EXPECT_EQ(e.code(), static_cast<int32_t>(0xBFFA4005u));
        cJSON* detail = cJSON_Parse(e.what());
        ASSERT_NE(detail, nullptr) << e.what();
        const cJSON* constant = cJSON_GetObjectItemCaseSensitive(detail, "error_constant");
        const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail, "tamsa_debug");
        // cJSON returns null for a lookup in a null object, and cJSON_IsString rejects null, so a
        // missing level ends in a failed assertion below.
        const cJSON* func = cJSON_GetObjectItemCaseSensitive(debug, "func");
        ASSERT_TRUE(cJSON_IsString(constant));
        ASSERT_TRUE(cJSON_IsString(func));
        EXPECT_STREQ(constant->valuestring, "tamsaerr_internalSoftware");
        EXPECT_STREQ(func->valuestring, "getIpAddress");
        cJSON_Delete(detail);
    }
    // A failed call delivers no list, so there is nothing to release.
    EXPECT_EQ(interfaces.freeCalls, 0);
}

} // namespace

// Has the name and C linkage of the system function, so the linker binds getIpAddress to this
// definition.
extern "C" int getifaddrs(struct ifaddrs** list)
{
    if (fake == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    ++fake->listCalls;
    if (fake->fail) {
        errno = ENOMEM;
        return -1;
    }
    *list = fake->entries.empty() ? nullptr : &fake->entries.front();
    return 0;
}

extern "C" void freeifaddrs(struct ifaddrs*)
{
    // The entries belong to the fixture's deques, so the call is counted and nothing is freed.
    if (fake != nullptr) {
        ++fake->freeCalls;
    }
}
