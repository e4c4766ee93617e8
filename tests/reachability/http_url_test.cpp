#include "core/reachability/http_url.h"

#include <gtest/gtest.h>

namespace holdenmere {
namespace {

TEST(HTTPURL, ReadsWhereToConnectAndWhatToAsk) {
    struct Row {
        std::string text;
        std::string scheme, host;
        int port;
        std::string target, hostHeader;
    };
    const std::vector<Row> table = {
        {"http://captive.example.com/hotspot-detect.html", "http", "captive.example.com", 80, "/hotspot-detect.html",
         "captive.example.com"},
        {"HTTPS://Example.com", "https", "Example.com", 443, "/", "Example.com"},
        {"http://127.0.0.1:8080/a/b?x=1&y=%20#top", "http", "127.0.0.1", 8080, "/a/b?x=1&y=%20", "127.0.0.1:8080"},
        {"http://example.com?probe", "http", "example.com", 80, "/?probe", "example.com"},
        {"http://example.com:/", "http", "example.com", 80, "/", "example.com"},
        {"http://[::1]:9/x", "http", "::1", 9, "/x", "[::1]:9"},
        {"http://[fe80::1%25eth0]/", "http", "fe80::1%25eth0", 80, "/", "[fe80::1%25eth0]"},
        {"http://example.com#only-a-fragment", "http", "example.com", 80, "/", "example.com"},
    };
    for (const auto& row : table) {
        const auto url = HTTPURL::parse(row.text);
        ASSERT_TRUE(url) << row.text;
        EXPECT_EQ(url->scheme, row.scheme) << row.text;
        EXPECT_EQ(url->host, row.host) << row.text;
        EXPECT_EQ(url->port, row.port) << row.text;
        EXPECT_EQ(url->target, row.target) << row.text;
        EXPECT_EQ(url->hostHeader(), row.hostHeader) << row.text;
    }
    EXPECT_TRUE(HTTPURL::parse("http://user:secret@example.com/")->hasUserInfo);
    EXPECT_FALSE(HTTPURL::parse("http://b\xC3\xBC" "cher.example/")->hostIsASCII);
    EXPECT_TRUE(HTTPURL::parse("ftp://example.com/file")->scheme == "ftp");
}

TEST(HTTPURL, RefusesWhatNoRequestCouldBeSentTo) {
    for (const char* text : {"", "example.com", "http:example.com", "http:/example.com", "://example.com",
                             "1http://example.com", "http://", "http:///path", "http://exa mple.com/",
                             "http://example.com/a b", "http://example.com/\t", "http://example.com:65536/",
                             "http://example.com:8o/", "http://example.com:123456/", "http://[::1/", "http://[::1]x/",
                             "http://[example.com]/", "http://[fe80::1%eth0]/", "http://exa<mple.com/",
                             "http://example.com/%zz", "http://example.com/%2"}) {
        EXPECT_FALSE(HTTPURL::parse(text)) << text;
    }
}

}  // namespace
}  // namespace holdenmere
