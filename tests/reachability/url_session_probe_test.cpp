#include "core/reachability/url_session_probe.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/reachability/url_error.h"
#include "tests/support/loopback_http_server.h"

namespace holdenmere {
namespace {

using testing::LoopbackHTTPServer;
using Mode = LoopbackHTTPServer::Mode;

std::string curlText(CURLcode code) { return curl_easy_strerror(code); }

using Transport = URLSessionProbe::Transport;

// Every attempt reads the same whichever way it is sent: over the probe's
// own connection (an http URL, automatically) or through libcurl.
class URLSessionProbeTransports : public ::testing::TestWithParam<Transport> {};

INSTANTIATE_TEST_SUITE_P(Transports, URLSessionProbeTransports,
                         ::testing::Values(Transport::automatic, Transport::library),
                         [](const auto& parameter) { return parameter.param == Transport::automatic ? "Own" : "Library"; });

TEST_P(URLSessionProbeTransports, RedirectsAndSuccessesAreReachableOtherStatusesAreNot) {
    URLSessionProbe probe(GetParam());
    for (int status : {200, 204, 302, 304}) {
        LoopbackHTTPServer server(Mode::status, status);
        EXPECT_EQ(probe.probeNow(server.url(), 1.5), ProbeOutcome::reachable()) << status;
    }
    for (int status : {404, 500}) {
        LoopbackHTTPServer server(Mode::status, status);
        EXPECT_EQ(probe.probeNow(server.url(), 1.5), ProbeOutcome::failure("HTTP " + std::to_string(status)));
    }
}

TEST_P(URLSessionProbeTransports, SendsOnePlainUncachedGet) {
    URLSessionProbe probe(GetParam());
    LoopbackHTTPServer server(Mode::status, 200);
    ASSERT_TRUE(probe.isReachable(server.url("/hotspot-detect.html"), 1.5));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    EXPECT_THAT(request, ::testing::StartsWith("GET /hotspot-detect.html HTTP/1.1\r\n"));
    EXPECT_THAT(request, ::testing::HasSubstr("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
    EXPECT_THAT(request, ::testing::HasSubstr("Cache-Control: no-cache, no-store, max-age=0\r\n"));
    EXPECT_THAT(request, ::testing::HasSubstr("Pragma: no-cache\r\n"));
    EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Authorization")));
    // A second attempt opens a connection of its own.
    ASSERT_TRUE(probe.isReachable(server.url(), 1.5));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_P(URLSessionProbeTransports, FailuresHaveTheirTexts) {
    URLSessionProbe probe(GetParam());
    {
        LoopbackHTTPServer server(Mode::silent);
        EXPECT_EQ(probe.probeNow(server.url(), 0.3), ProbeOutcome::failure("timed out"));
    }
    // The platform's URL loading cannot parse such answers either: bytes
    // that are not HTTP, or a status line whose status is below 100.
    for (const auto& [mode, status] : {std::pair{Mode::garbage, 200}, std::pair{Mode::status, 14}}) {
        LoopbackHTTPServer server(mode, status);
        const auto outcome = probe.probeNow(server.url(), 1.5);
        EXPECT_FALSE(outcome.isReachable);
        EXPECT_THAT(outcome.failureText, ::testing::EndsWith(" (URLError -1017)"));
        EXPECT_GT(outcome.failureText.size(), std::string(" (URLError -1017)").size());
    }
    {
        LoopbackHTTPServer server(Mode::hangUp);
        EXPECT_EQ(probe.probeNow(server.url(), 1.5), ProbeOutcome::failure("connection lost"));
    }
    const int closed = LoopbackHTTPServer::closedPort();
    EXPECT_EQ(probe.probeNow("http://127.0.0.1:" + std::to_string(closed) + "/", 1.5),
              ProbeOutcome::failure("cannot connect to host"));
    EXPECT_EQ(probe.probeNow("http://exa mple.com/", 1.5), ProbeOutcome::failure("malformed probe URL: http://exa mple.com/"));
    EXPECT_EQ(probe.probeNow("", 1.5), ProbeOutcome::failure("malformed probe URL: "));
    EXPECT_THAT(probe.probeNow("ftp://127.0.0.1:" + std::to_string(closed) + "/", 1.5).failureText,
                ::testing::EndsWith(" (URLError -1002)"));
}

TEST_P(URLSessionProbeTransports, ANameIsLookedUpAndEachOfItsAddressesTried) {
    // "localhost" is answered by the hosts file; it may name ::1 first, where
    // nothing listens, before 127.0.0.1.
    URLSessionProbe probe(GetParam());
    LoopbackHTTPServer server(Mode::status, 204);
    EXPECT_EQ(probe.probeNow("http://localhost:" + std::to_string(server.port()) + "/", 1.5),
              ProbeOutcome::reachable());
}

TEST_P(URLSessionProbeTransports, AnAttemptEndsWithinItsTimeout) {
    URLSessionProbe probe(GetParam());
    LoopbackHTTPServer server(Mode::silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe.probeNow(server.url(), 0.4), ProbeOutcome::failure("timed out"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 5.0);  // a generous bound: the point is that it ends
}

// libcurl is for what the probe's own connection does not do: TLS, a proxy
// that the environment names, credentials and international names.
TEST(URLSessionProbe, TheURLDecidesTheTransport) {
    const char* proxies[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const char* name : proxies) ::unsetenv(name);
    URLSessionProbe probe;
    EXPECT_FALSE(probe.usesLibrary("http://127.0.0.1:9/"));
    EXPECT_FALSE(probe.usesLibrary("http://captive.example.com/hotspot-detect.html"));
    EXPECT_TRUE(probe.usesLibrary("https://captive.example.com/hotspot-detect.html"));
    EXPECT_TRUE(probe.usesLibrary("http://user:secret@example.com/"));
    EXPECT_TRUE(probe.usesLibrary("http://b\xC3\xBC" "cher.example/"));
    EXPECT_FALSE(probe.usesLibrary("ftp://example.com/"));  // refused before any transport
    EXPECT_FALSE(probe.usesLibrary("not a url"));
    for (const char* name : proxies) {
        ::setenv(name, "http://proxy.example:3128", 1);
        EXPECT_TRUE(probe.usesLibrary("http://127.0.0.1:9/")) << name;
        ::unsetenv(name);
    }
    // An empty value names no proxy.
    ::setenv("http_proxy", "", 1);
    EXPECT_FALSE(probe.usesLibrary("http://127.0.0.1:9/"));
    ::unsetenv("http_proxy");
    EXPECT_TRUE(URLSessionProbe(Transport::library).usesLibrary("http://127.0.0.1:9/"));
}

// Name lookups are not exercised for real: a lookup of even a ".invalid" name
// may be handed to a resolver off this machine. The mapping is what matters:
// every libcurl error is the URL-loading error the platform would report,
// named in the probe's words where it has them, otherwise described with
// its code.
TEST(URLSessionProbe, DescribesTransportErrorsAsURLErrors) {
    struct Row {
        CURLcode curl;
        long osErrno;
        int code;
        std::string text;  // empty: libcurl's description and the code
    };
    const std::vector<Row> table = {
        {CURLE_OPERATION_TIMEDOUT, 0, -1001, "timed out"},
        {CURLE_COULDNT_CONNECT, ETIMEDOUT, -1001, "timed out"},
        {CURLE_COULDNT_RESOLVE_HOST, 0, -1003, "cannot find host (DNS)"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, -1006, "DNS lookup failed"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, -1004, "cannot connect to host"},
        {CURLE_COULDNT_CONNECT, 0, -1004, "cannot connect to host"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, -1009, "not connected to internet"},
        {CURLE_COULDNT_CONNECT, ENETDOWN, -1009, "not connected to internet"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, -1009, "not connected to internet"},
        {CURLE_COULDNT_CONNECT, EADDRNOTAVAIL, -1009, "not connected to internet"},
        {CURLE_RECV_ERROR, ECONNRESET, -1005, "connection lost"},
        {CURLE_SEND_ERROR, EPIPE, -1005, "connection lost"},
        {CURLE_GOT_NOTHING, 0, -1005, "connection lost"},
        {CURLE_PARTIAL_FILE, 0, -1005, "connection lost"},
        {CURLE_HTTP2_STREAM, 0, -1005, "connection lost"},
        {CURLE_SSL_CONNECT_ERROR, 0, -1200, "TLS handshake failed"},
        {CURLE_SSL_CIPHER, 0, -1200, "TLS handshake failed"},
        {CURLE_SSL_CACERT_BADFILE, 0, -1200, "TLS handshake failed"},
        {CURLE_ABORTED_BY_CALLBACK, 0, -999, "cancelled"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, -1202, ""},
        {CURLE_SSL_ISSUER_ERROR, 0, -1202, ""},
        {CURLE_URL_MALFORMAT, 0, -1000, ""},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, -1002, ""},
        {CURLE_WEIRD_SERVER_REPLY, 0, -1017, ""},
        {CURLE_HTTP2, 0, -1011, ""},
        {CURLE_TOO_MANY_REDIRECTS, 0, -1007, ""},
        {CURLE_BAD_CONTENT_ENCODING, 0, -1016, ""},
        {CURLE_FILESIZE_EXCEEDED, 0, -1103, ""},
        {CURLE_OUT_OF_MEMORY, 0, -1, ""},
        {CURLE_FAILED_INIT, 0, -1, ""},
    };
    for (const auto& row : table) {
        EXPECT_EQ(URLError::fromCurl(row.curl, row.osErrno), row.code) << row.curl << " " << row.osErrno;
        const std::string expected =
            row.text.empty() ? curlText(row.curl) + " (URLError " + std::to_string(row.code) + ")" : row.text;
        EXPECT_EQ(URLSessionProbe::describe(row.curl, row.osErrno), expected);
    }
    EXPECT_EQ(URLSessionProbe::describe(CURLE_OUT_OF_MEMORY, 0), "Out of memory (URLError -1)");
    // libcurl's own message about the transfer describes it better where there is one.
    EXPECT_EQ(URLSessionProbe::describe(CURLE_PEER_FAILED_VERIFICATION, 0,
                                        "SSL certificate problem: self-signed certificate"),
              "SSL certificate problem: self-signed certificate (URLError -1202)");
    EXPECT_EQ(URLSessionProbe::describe(CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 9"),
              "cannot connect to host");
    EXPECT_EQ(URLError::describe(-1012, ""), "unknown (URLError -1012)");
}

TEST_P(URLSessionProbeTransports, AsynchronousAttemptsReportOnceEach) {
    LoopbackHTTPServer server(Mode::status, 204);
    std::atomic<int> answers{0};
    {
        URLSessionProbe probe(GetParam());
        probe.warmUp(1.5);
        for (int index = 0; index < 4; ++index) {
            probe.probe(server.url(), 1.5, [&](ProbeOutcome outcome) {
                if (outcome.isReachable) ++answers;
            });
        }
    }  // destruction waits for the attempts
    EXPECT_EQ(answers.load(), 4);
}

}  // namespace
}  // namespace holdenmere
