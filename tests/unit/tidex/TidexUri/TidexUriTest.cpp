/*
 * Checks how a sync resource name is split into scheme, host and name, and which names are
 * refused. One table drives both the validity query and the constructor, so the two cannot
 * disagree on a listed name without a failure. The remaining tests cover the free helpers: the
 * scheme test, which ignores validity, the bracketing of hosts with a colon, and the text
 * extraction between two characters. Taking a host out of its brackets and putting it back is
 * checked as a round trip.
 */
#include "tidex/TidexUri.h"

#include <gtest/gtest.h>

#include <tamsa.h>
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using tamsa::TidexUri;

// One row of the table. The four expected parts are read only when valid is true, so invalid rows
// leave them empty.
struct UriCase {
    const char* resourceName;
    bool valid;
    const char* scheme;
    const char* rawHost;
    const char* host;
    const char* name;
};

// Brackets come off only around a host with a colon: "[fe80::1]" has the host "fe80::1", while
// "[abc]" keeps its brackets. Letter case is preserved in all parts, a port stays in the host
// text, and the name is taken literally, with "%20" not decoded.
const UriCase kCases[] = {
    {"sync://localhost/system", true, "sync", "localhost", "localhost", "system"},
    {"SYNC://Host/Dev", true, "SYNC", "Host", "Host", "Dev"},
    {"sync://[fe80::1]/dev", true, "sync", "[fe80::1]", "fe80::1", "dev"},
    {"sync://fe80::1/dev", true, "sync", "fe80::1", "fe80::1", "dev"},
    {"sync://[abc]/dev", true, "sync", "[abc]", "[abc]", "dev"},
    {"sync://host:8080/dev", true, "sync", "host:8080", "host:8080", "dev"},
    {"sync://fe80::1]/dev", true, "sync", "fe80::1]", "fe80::1]", "dev"},
    // Without a colon the brackets are no IPv6 host's and nothing is removed.
    {"sync://[abc]x/dev", true, "sync", "[abc]x", "[abc]x", "dev"},
    {"sync://127.0.0.1/a b%20?q", true, "sync", "127.0.0.1", "127.0.0.1", "a b%20?q"},
    {"sync://localhost/", false, "", "", "", ""},
    {"sync:///system", false, "", "", "", ""},
    {"sync://localhost", false, "", "", "", ""},
    {"sync:/localhost/system", false, "", "", "", ""},
    {"localhost/system", false, "", "", "", ""},
    {"ftp://localhost/system", false, "", "", "", ""},
    {"", false, "", "", "", ""},
    {"sync://host/a/b", false, "", "", "", ""},
    {"sync://a://b/c", false, "", "", "", ""},
    {" sync://localhost/system", false, "", "", "", ""},
    {"syncx://localhost/system", false, "", "", "", ""},
    // A host with a colon and a bracket is bracketed whole, so that nothing
    // beside the brackets, a port least of all, is dropped unseen.
    {"sync://[fe80::1]:8080/dev", false, "", "", "", ""},
    {"sync://[host]:8080/dev", false, "", "", "", ""},
    {"sync://[]:/dev", false, "", "", "", ""},
    {"sync://x[]:/dev", false, "", "", "", ""},
    {"sync://[fe80::1]x/dev", false, "", "", "", ""},
    {"sync://x[fe80::1]/dev", false, "", "", "", ""},
    {"sync://[fe80::1]]/dev", false, "", "", "", ""},
    {"sync://[fe80]::1]/dev", false, "", "", "", ""},
    {"sync://[::1/dev", false, "", "", "", ""},
    {"sync://]::1[/dev", false, "", "", "", ""},
};

TEST(TidexUriTest, ParsesTheTableOfNames) {
    for (const UriCase& c : kCases) {
        SCOPED_TRACE(c.resourceName);
        EXPECT_EQ(TidexUri::isValid(c.resourceName), c.valid);
        if (c.valid) {
            TidexUri uri(c.resourceName);
            EXPECT_EQ(uri.getScheme(), c.scheme);
            EXPECT_EQ(uri.getRawHost(), c.rawHost);
            EXPECT_EQ(uri.getHost(), c.host);
            EXPECT_EQ(uri.getName(), c.name);
        } else {
            tidextest::Raised raised = tidextest::raisedBy([&] { TidexUri uri(c.resourceName); });
            // Stops at a name that was wrongly accepted, since the code and detail checked below
            // are filled in only by a caught exception.
            ASSERT_TRUE(raised.raised);
            EXPECT_EQ(raised.code, tamsaerr_invalidResourceNameFormat);
            EXPECT_EQ(raised.text({"error_constant"}), "tamsaerr_invalidResourceNameFormat");
            EXPECT_EQ(raised.text({"component"}), "tamsa");
            EXPECT_EQ(raised.text({"tamsa_debug", "func"}), "TidexUri");
        }
    }
}

TEST(TidexUriTest, TheSyncSchemeIsTakenInAnyCaseWhetherOrNotTheNameIsValid) {
    const struct {
        const char* resourceName;
        bool sync;
    } cases[] = {
        {"sync://localhost/system", true}, {"SYNC://host/a/b", true}, {"Sync://", true},
        {"sync://[::1]:80/system", true},  {"sync:/host/system", false}, {" sync://host/system", false},
        {"syncx://host/system", false},    {"ftp://sync://host/system", false}, {"", false},
        {"Dev1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TidexUri::hasSyncScheme(c.resourceName), c.sync) << c.resourceName;
}

TEST(TidexUriTest, BracketsOnlyUnbracketedHostsWithAColon) {
    // The colon alone decides, so "host:8080" is bracketed like an IPv6 address. A bracket at
    // either end, even without its partner, leaves the host as it is, so that brackets are never
    // doubled.
    struct {
        const char* host;
        const char* bracketed;
    } cases[] = {
        {"fe80::1", "[fe80::1]"}, {"host:8080", "[host:8080]"}, {"[fe80::1]", "[fe80::1]"},
        {"[::1", "[::1"},         {"::1]", "::1]"},             {"localhost", "localhost"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsa::bracketIpv6Host(c.host), c.bracketed) << c.host;
    // A host taken from a bracketed name goes back into the same brackets.
    EXPECT_EQ(tamsa::bracketIpv6Host(TidexUri("sync://[fe80::1]/dev").getHost()), "[fe80::1]");
}

TEST(TidexUriTest, ExtractBetweenNeedsBothCharactersInOrder) {
    // When the pair is missing or in the wrong order, the whole input comes back. An empty result
    // therefore means that the two characters were adjacent, as in "[]".
    EXPECT_EQ(tamsa::extractBetween("a[b]c", '[', ']'), "b");
    EXPECT_EQ(tamsa::extractBetween("a]b[c", '[', ']'), "a]b[c");
    EXPECT_EQ(tamsa::extractBetween("[]", '[', ']'), "");
    EXPECT_EQ(tamsa::extractBetween("[x", '[', ']'), "[x");
    // Only ASCII letters are lowered; the two bytes above 0x7F must pass unchanged.
    EXPECT_EQ(tamsa::toLowerString("SyNc-\xC3\x84"), "sync-\xC3\x84");
}

} // namespace
