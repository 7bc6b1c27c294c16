#include "ddns/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ddns/http_session.h"
#include "ddns/user_agent.h"
#include "platform/exchange_stop.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "settings/registry.h"
#include "settings/schema.h"
#include "tests/ddns/emulator_test_base.h"

namespace quarnel {
namespace {

using test::EmulatorTest;
using test::RequestRecord;

std::string Text(const std::optional<HttpBuffer>& buffer) {
    return buffer ? std::string(buffer->begin(), buffer->end()) : std::string("<none>");
}

struct Calls {
    int requests = 0;
    std::int64_t requestContext = 0;
    bool requestHandle = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // received, expected
    int completions = 0;
    std::int64_t completeContext = 0;
    std::optional<std::string> completeResult;  // nothing: called with null
    std::uint64_t completeReceived = 0;
    std::uint64_t completeExpected = 0;

    HttpRequestCallback OnRequest() {
        return [this](std::int64_t context, HttpRequestHandle handle) {
            ++requests;
            requestContext = context;
            requestHandle = handle != nullptr;
        };
    }
    HttpProgressCallback OnProgress() {
        return [this](std::int64_t, std::uint64_t received, std::uint64_t expected, std::uint64_t) {
            progress.emplace_back(received, expected);
        };
    }
    HttpCompleteCallback OnComplete() {
        return [this](std::int64_t context, const HttpBuffer* result, std::uint64_t received,
                      std::uint64_t expected, std::uint64_t) {
            ++completions;
            completeContext = context;
            completeResult =
                result ? std::optional<std::string>(std::string(result->begin(), result->end()))
                       : std::nullopt;
            completeReceived = received;
            completeExpected = expected;
        };
    }
};

std::optional<HttpBuffer> Get(const std::string& url, std::uint32_t flags = 0,
                              Calls* calls = nullptr, std::int64_t context = 0) {
    if (calls == nullptr) {
        return HttpRequestMemory(url, "GET", flags, "", "", "", "");
    }
    return HttpRequestMemory(url, "GET", flags, "", "", "", "", "", context, calls->OnRequest(),
                             calls->OnProgress(), calls->OnComplete());
}

class HttpClientTest : public EmulatorTest {};

TEST_F(HttpClientTest, AnswersTheBodyAndReportsItToEveryCallback) {
    Admin("/admin/echo?text=203.0.113.44");
    Calls calls;
    const auto answer = Get(HttpsUrl("/"), 0, &calls, 1337);
    EXPECT_EQ(Text(answer), "203.0.113.44");
    EXPECT_EQ(calls.requests, 1);
    EXPECT_EQ(calls.requestContext, 1337);
    EXPECT_FALSE(calls.requestHandle) << "the transport lives in the helper process";
    ASSERT_FALSE(calls.progress.empty());
    EXPECT_EQ(calls.progress.back(), std::make_pair(std::uint64_t{12}, std::uint64_t{12}));
    EXPECT_EQ(calls.completions, 1);
    EXPECT_EQ(calls.completeContext, 1337);
    EXPECT_EQ(calls.completeResult, "203.0.113.44");
    EXPECT_EQ(calls.completeReceived, 12u);
    EXPECT_EQ(calls.completeExpected, 12u);
}

TEST_F(HttpClientTest, SendsTheFixedHeadersCredentialsAndDefaultUserAgent) {
    EXPECT_EQ(Text(HttpRequestMemory(HttpsUrl("/nic/update?hostname=x"), "GET", 0, "alice",
                                     "pa:ss wörd", "", "")),
              "badauth");
    const RequestRecord record = LastRecord();
    EXPECT_EQ(record.method, "GET");
    EXPECT_EQ(record.Header("Accept"), "text/html,text/plain,*/*;q=0.5");
    EXPECT_EQ(record.Header("Accept-Charset"), "utf-8,*;q=0.5");
    EXPECT_TRUE(record.HeaderValues("Content-Type").empty()) << "no body, no Content-Type";
    EXPECT_TRUE(record.HeaderValues("Expect").empty());
    // "alice:pa:ss wörd" in UTF-8, Base64.
    EXPECT_EQ(record.Header("Authorization"), "Basic YWxpY2U6cGE6c3Mgd8O2cmQ=");
    EXPECT_TRUE(record.HeaderValues("X-User-Ident").empty());
    EXPECT_TRUE(record.HeaderValues("X-Hardware-Ident").empty());

    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    std::cmatch release;
    ASSERT_TRUE(std::regex_search(names.release, release, std::regex(R"(^(\d+)\.(\d+))")));
    const std::regex agent(
        "Quarnel Updater/294 (GCC|Clang)/[0-9]+\\.[0-9]+\\.[0-9]+ \\(Linux; Linux " +
        release[1].str() + "\\." + release[2].str() + "\\)");
    EXPECT_TRUE(std::regex_match(record.Header("User-Agent").value_or(""), agent))
        << record.Header("User-Agent").value_or("<none>");

    HttpRequestMemory(HttpsUrl("/"), "GET", 0, "", "", "", "", "Custom Agent/1.0");
    EXPECT_EQ(LastRecord().Header("User-Agent"), "Custom Agent/1.0");
    EXPECT_TRUE(LastRecord().HeaderValues("Authorization").empty());
}

TEST_F(HttpClientTest, IdentityHeadersAreSentOnceTheirSourcesExist) {
    // Nothing recorded yet: no headers, and the next identified request looks again.
    HttpRequestMemory(HttpsUrl("/"), "GET", HttpFlagIdentify, "", "", "", "");
    EXPECT_FALSE(LastRecord().Header("X-User-Ident").has_value());
    EXPECT_FALSE(LastRecord().Header("X-Hardware-Ident").has_value());

    std::filesystem::create_directories(root_.Path() + "/etc");
    std::ofstream(root_.Path() + "/etc/machine-id") << "0123456789abcdef0123456789abcdef\n";
    HttpRequestMemory(HttpsUrl("/"), "GET", HttpFlagIdentify, "", "", "", "");
    EXPECT_FALSE(LastRecord().Header("X-User-Ident").has_value());
    // SHA-1 of the UTF-16LE text "{01234567-89AB-CDEF-0123-456789ABCDEF}".
    EXPECT_EQ(LastRecord().Header("X-Hardware-Ident"), "674f5269c57f08bc3a3839d650e453f97f0a4088");

    ASSERT_EQ(CreateRegistryKey(RegistryHive::ClassesRoot, ClientIdentityKey()), 1);
    ASSERT_EQ(WriteRegistryString(RegistryHive::ClassesRoot, ClientIdentityKey(),
                                  kValueSecurityIdentifier, "S-1-22-1-1000"),
              1);
    HttpRequestMemory(HttpsUrl("/"), "GET", HttpFlagIdentify, "", "", "", "");
    EXPECT_EQ(LastRecord().Header("X-User-Ident"), "4f64a3a7b1d23a91b1464c3527858b065f66df33");
    EXPECT_EQ(LastRecord().Header("X-Hardware-Ident"), "674f5269c57f08bc3a3839d650e453f97f0a4088");

    // Requests that do not ask for identification never carry it.
    HttpRequestMemory(HttpsUrl("/"), "GET", 0, "", "", "", "");
    EXPECT_FALSE(LastRecord().Header("X-User-Ident").has_value());

    // Once known, the digests stay for the life of the process.
    ASSERT_EQ(DeleteRegistryValue(RegistryHive::ClassesRoot, ClientIdentityKey(),
                                  kValueSecurityIdentifier),
              1);
    HttpRequestMemory(HttpsUrl("/"), "HEAD", HttpFlagIdentify, "", "", "", "");
    EXPECT_EQ(LastRecord().Header("X-User-Ident"), "4f64a3a7b1d23a91b1464c3527858b065f66df33");
}

TEST_F(HttpClientTest, UserAgentNamesBuildToolchainAndKernelVersion) {
    const std::string agent = BuildUserAgent("6.1.0-18-amd64");
    EXPECT_EQ(agent.rfind("Quarnel Updater/294 ", 0), 0u);
    EXPECT_NE(agent.find(" (Linux; Linux 6.1)"), std::string::npos);
    EXPECT_NE(BuildUserAgent("5.15").find("(Linux; Linux 5.15)"), std::string::npos);
    EXPECT_NE(BuildUserAgent("").find("(Linux; Linux 0.0)"), std::string::npos);
    EXPECT_EQ(&DefaultUserAgent(), &DefaultUserAgent());
}

TEST_F(HttpClientTest, ContentTypeIsAddedOnlyForABodyWithoutAnExactContentTypeLine) {
    HttpRequestMemory(HttpsUrl("/"), "POST", 0, "", "", "", "grüße");
    RequestRecord record = LastRecord();
    EXPECT_EQ(record.method, "POST");
    EXPECT_EQ(record.body, "grüße");
    EXPECT_EQ(record.HeaderValues("Content-Type"),
              std::vector<std::string>{"text/plain; charset=utf-8"});

    HttpRequestMemory(HttpsUrl("/"), "POST", 0, "", "",
                      "Content-Type: text/xml; charset=utf-8\r\nX-Extra: 1\r\n", "<a/>");
    record = LastRecord();
    EXPECT_EQ(record.HeaderValues("Content-Type"),
              std::vector<std::string>{"text/xml; charset=utf-8"});
    EXPECT_EQ(record.Header("X-Extra"), "1");

    // Another letter case does not count: the default line is sent as well.
    HttpRequestMemory(HttpsUrl("/"), "POST", 0, "", "", "content-type: text/xml\r\n", "<a/>");
    EXPECT_EQ(LastRecord().HeaderValues("Content-Type").size(), 2u);

    // A body-less POST carries no content type at all.
    HttpRequestMemory(HttpsUrl("/"), "POST", 0, "", "", "", "");
    EXPECT_TRUE(LastRecord().HeaderValues("Content-Type").empty());
}

TEST_F(HttpClientTest, HeaderModeReturnsTheHeaderBlockAndNeverReadsTheBody) {
    Admin("/admin/echo?text=203.0.113.1");
    Calls calls;
    const std::string block =
        HttpRequestString(HttpsUrl("/"), "GET", HttpFlagHeaders, "", "", "", "", "", 0,
                          calls.OnRequest(), calls.OnProgress(), calls.OnComplete());
    EXPECT_EQ(block.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << block;
    EXPECT_NE(block.find("\r\nContent-Length: 11\r\n"), std::string::npos) << block;
    EXPECT_EQ(block.substr(block.size() - 4), "\r\n\r\n");
    EXPECT_EQ(block.find("203.0.113.1"), std::string::npos);
    EXPECT_TRUE(calls.progress.empty());
    EXPECT_EQ(calls.completions, 1);
    EXPECT_EQ(calls.completeResult, block);

    // A body that never ends does not matter: it is not read.
    Admin("/admin/fault?kind=endless");
    const std::string endless =
        HttpRequestString(HttpsUrl("/"), "GET", HttpFlagHeaders | HttpFlagUnicode, "", "", "", "");
    EXPECT_EQ(endless.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(endless.find("Transfer-Encoding: chunked\r\n"), std::string::npos);

    // A HEAD answer has headers but no body: no result in body mode, the block in header mode.
    EXPECT_FALSE(HttpRequestMemory(HttpsUrl("/"), "HEAD", 0, "", "", "", "").has_value());
    EXPECT_EQ(LastRecord().method, "HEAD");
    EXPECT_EQ(HttpRequestString(HttpsUrl("/"), "HEAD", HttpFlagHeaders, "", "", "", "")
                  .rfind("HTTP/1.1 200", 0),
              0u);
}

TEST_F(HttpClientTest, ErrorStatusesStillGiveTheirBody) {
    Admin("/admin/account?user=alice&password=right");
    EXPECT_EQ(Text(HttpRequestMemory(HttpsUrl("/nic/update?hostname=a.example"), "GET", 0, "alice",
                                     "wrong", "", "")),
              "badauth");
    EXPECT_EQ(Text(Get(HttpsUrl("/missing"))), "not found\n");
    Admin("/admin/script?body=911");
    const std::string block = HttpRequestString(HttpsUrl("/nic/update?hostname=a.example"), "GET",
                                                HttpFlagHeaders, "alice", "right", "", "");
    EXPECT_EQ(block.rfind("HTTP/1.1 500 ", 0), 0u) << block;
}

TEST_F(HttpClientTest, BodyCutShortIsNoResultWithOrWithoutContentLength) {
    Admin("/admin/echo?text=0123456789");
    Admin("/admin/fault?kind=short&missing=90");
    Calls calls;
    EXPECT_FALSE(Get(HttpsUrl("/"), 0, &calls).has_value());
    EXPECT_EQ(calls.completions, 1);
    EXPECT_FALSE(calls.completeResult.has_value());
    EXPECT_EQ(calls.completeReceived, 10u);
    EXPECT_EQ(calls.completeExpected, 100u);

    Admin("/admin/fault?kind=chunked-cut&chunk=3&ms=20");
    Calls cut;
    EXPECT_FALSE(Get(HttpsUrl("/"), 0, &cut).has_value());
    EXPECT_EQ(cut.completions, 1);
    EXPECT_FALSE(cut.completeResult.has_value());
}

TEST_F(HttpClientTest, ChunkedBodyIsReadToItsEndWithTheFirstPieceAsExpectedTotal) {
    Admin("/admin/echo?text=abcdefghijklmnopqrstuvwxyz");
    Admin("/admin/fault?kind=chunked&chunk=5&ms=100");
    Calls calls;
    EXPECT_EQ(Text(Get(HttpUrl("/"), 0, &calls)), "abcdefghijklmnopqrstuvwxyz");
    ASSERT_GE(calls.progress.size(), 2u);
    EXPECT_EQ(calls.progress.front(), std::make_pair(std::uint64_t{5}, std::uint64_t{5}));
    EXPECT_EQ(calls.completeReceived, 26u);
    EXPECT_EQ(calls.completeExpected, 5u);
    EXPECT_EQ(calls.completeResult, "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(HttpClientTest, RedirectsFollowTheFlagForHttpAndStayOnHttpsForHttps) {
    Admin("/admin/echo?text=final");
    const std::string toHttp = HttpUrl("/");
    const std::string toHttps = HttpsUrl("/");

    Admin("/admin/fault?kind=redirect&path=/start&location=" + toHttp);
    EXPECT_EQ(Text(Get(HttpUrl("/start"))), "redirected to " + toHttp + "\n");

    Admin("/admin/fault?kind=redirect&path=/start&location=" + toHttps);
    EXPECT_EQ(Text(Get(HttpUrl("/start"), HttpFlagRedirect)), "final");

    Admin("/admin/fault?kind=redirect&path=/start&status=307&location=/");
    EXPECT_EQ(Text(Get(HttpsUrl("/start"))), "final");

    // Never from https down to plain http: the redirect itself is the answer.
    Admin("/admin/fault?kind=redirect&path=/start&location=" + toHttp);
    EXPECT_EQ(Text(Get(HttpsUrl("/start"), HttpFlagRedirect)), "redirected to " + toHttp + "\n");
    EXPECT_EQ(LastRecord().server, "https");
}

TEST_F(HttpClientTest, CredentialsAreNotForwardedToAnotherHost) {
    const std::string elsewhere = "http://localhost:" + std::to_string(emulator_.HttpPort()) + "/";
    Admin("/admin/fault?kind=redirect&path=/start&location=" + elsewhere);
    HttpRequestMemory(HttpUrl("/start"), "GET", HttpFlagRedirect, "alice", "secret", "", "");
    const std::vector<RequestRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].Header("Authorization").has_value());
    EXPECT_EQ(records[1].Header("Host"), "localhost:" + std::to_string(emulator_.HttpPort()));
    EXPECT_FALSE(records[1].Header("Authorization").has_value());
}

TEST_F(HttpClientTest, CertificateChecksFailUnlessTheFlagsAllowThem) {
    const std::string otherName =
        "https://127.0.0.1:" + std::to_string(emulator_.HttpsOtherNamePort()) + "/";
    const std::string expired =
        "https://127.0.0.1:" + std::to_string(emulator_.HttpsExpiredPort()) + "/";
    Admin("/admin/echo?text=ok");

    Calls calls;
    EXPECT_FALSE(Get(otherName, 0, &calls).has_value());
    EXPECT_EQ(calls.completions, 1) << "a failed handshake still completes the request";
    EXPECT_FALSE(Get(otherName, HttpFlagIgnoreCertDate).has_value());
    EXPECT_EQ(Text(Get(otherName, HttpFlagIgnoreCertName)), "ok");

    EXPECT_FALSE(Get(expired).has_value());
    EXPECT_FALSE(Get(expired, HttpFlagIgnoreCertName).has_value());
    EXPECT_EQ(Text(Get(expired, HttpFlagIgnoreCertDate)), "ok");

    // Without the test CA the chain is unknown, whatever the flags say.
    test::ScopedEnvironment noCa("SSL_CERT_FILE", "/nonexistent/ca.pem");
    EXPECT_FALSE(Get(HttpsUrl("/"), HttpFlagIgnoreCertName | HttpFlagIgnoreCertDate).has_value());
}

TEST_F(HttpClientTest, UnusableUrlsGiveNoResultAndNoCallback) {
    const std::string port = std::to_string(emulator_.HttpsPort());
    for (const std::string& url : std::vector<std::string>{
             "ftp://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port,
             "https://127.0.0.1:" + port + "?x=1", "https://:" + port + "/", "https://127.0.0.1:0/",
             "https://127.0.0.1:70000/", "https://127.0.0.1:4x3/", "127.0.0.1/",
             "https://exa mple.org/", std::string()}) {
        Calls calls;
        EXPECT_FALSE(Get(url, 0, &calls).has_value()) << url;
        EXPECT_EQ(calls.requests + calls.completions, 0) << url;
    }
    EXPECT_TRUE(Records().empty());
}

TEST_F(HttpClientTest, TheUrlsPortIsUsedAndUnsafeCharactersAreEscaped) {
    EXPECT_EQ(
        Text(Get("HTTP://127.0.0.1:" + std::to_string(emulator_.HttpPort()) + "/a b?q=ü\"#frag")),
        "not found\n");
    const RequestRecord record = LastRecord();
    EXPECT_EQ(record.server, "http");
    EXPECT_EQ(record.target, "/a%20b?q=%C3%BC%22");
}

TEST_F(HttpClientTest, AnswersAreCappedAtOneMebibyte) {
    Admin("/admin/fault?kind=huge&bytes=" + std::to_string(kHttpAnswerLimit));
    const auto atLimit = Get(HttpUrl("/"));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->size(), kHttpAnswerLimit);

    Admin("/admin/fault?kind=huge&bytes=" + std::to_string(kHttpAnswerLimit + 1));
    EXPECT_FALSE(Get(HttpUrl("/")).has_value());
    Admin("/admin/fault?kind=endless");
    Calls calls;
    EXPECT_FALSE(Get(HttpsUrl("/"), 0, &calls).has_value());
    EXPECT_FALSE(calls.completeResult.has_value());
    EXPECT_LE(calls.completeReceived, kHttpAnswerLimit);
}

TEST_F(HttpClientTest, AStalledAnswerIsAbandonedButASlowOneArrives) {
    SetHttpTimeouts({60, 1});
    Admin("/admin/echo?text=0123456789");
    Admin("/admin/fault?kind=stall&ms=4000");
    EXPECT_FALSE(Get(HttpUrl("/")).has_value());
    Admin("/admin/fault?kind=trickle&chunk=2&ms=300");
    EXPECT_EQ(Text(Get(HttpUrl("/"))), "0123456789");
}

TEST_F(HttpClientTest, EmptyBodyIsNoResult) {
    Admin("/admin/echo?text=");
    Calls calls;
    EXPECT_FALSE(Get(HttpsUrl("/"), 0, &calls).has_value());
    EXPECT_EQ(calls.completions, 1);
    EXPECT_FALSE(calls.completeResult.has_value());
    EXPECT_EQ(HttpRequestString(HttpsUrl("/"), "GET", 0, "", "", "", ""), "");
}

TEST_F(HttpClientTest, StringFormDecodesByFlag) {
    // "hé" as UTF-16LE, then a zero unit and more.
    Admin("/admin/echo?text=h%00%E9%00%00%00x%00");
    EXPECT_EQ(HttpRequestString(HttpsUrl("/"), "GET", HttpFlagUnicode, "", "", "", ""), "hé");
    Admin("/admin/echo?text=%80%E4%81");
    EXPECT_EQ(HttpRequestString(HttpsUrl("/"), "GET", HttpFlagAscii, "", "", "", ""), "€ä\xC2\x81");
    Admin("/admin/echo?text=ok%FF");
    EXPECT_EQ(HttpRequestString(HttpsUrl("/"), "GET", 0, "", "", "", ""), "ok\xEF\xBF\xBD");
}

TEST_F(HttpClientTest, FileFormWritesTheWholeAnswerPrivately) {
    Admin("/admin/echo?text=installer-bytes");
    const std::string path = root_.Path() + "/download.bin";
    // A file already there is replaced, and private afterwards as well.
    std::ofstream(path) << "an older and longer file";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    Calls calls;
    EXPECT_EQ(HttpRequestFile(HttpsUrl("/"), path, "GET", "", "", "", "", "", 7, calls.OnRequest(),
                              calls.OnProgress(), calls.OnComplete()),
              15u);
    EXPECT_EQ(test::ReadFileText(path), "installer-bytes");
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(calls.requestContext, 7);
    EXPECT_FALSE(calls.progress.empty());

    const std::string missing = root_.Path() + "/missing.bin";
    EXPECT_EQ(HttpRequestFile(HttpsUrl("/nothing-here"), root_.Path() + "/nofolder/x.bin", "GET",
                              "", "", "", ""),
              0u);
    Admin("/admin/echo?text=");
    EXPECT_EQ(HttpRequestFile(HttpsUrl("/"), missing, "GET", "", "", "", ""), 0u);
    EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "no answer, no file";
}

// An installer is larger than any answer: a download has a bound of its own and reports its
// progress as the bytes arrive.
TEST_F(HttpClientTest, FileFormDownloadsBeyondTheAnswerCap) {
    const std::uint64_t size = 3 * kHttpAnswerLimit;
    Admin("/admin/fault?kind=huge&bytes=" + std::to_string(size));
    const std::string path = root_.Path() + "/large.bin";
    Calls calls;
    EXPECT_EQ(HttpRequestFile(HttpsUrl("/"), path, "GET", "", "", "", "", "", 7, {},
                              calls.OnProgress(), {}),
              size);
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
    ASSERT_GT(calls.progress.size(), 1u);
    EXPECT_LT(calls.progress.front().first, size);
    EXPECT_EQ(calls.progress.back(), std::make_pair(size, size));
}

// A server that sends more than it announced is not sending the file it promised.
TEST_F(HttpClientTest, FileFormRefusesMoreThanAnnounced) {
    Admin("/admin/fault?kind=overlong&bytes=200000");
    const std::string path = root_.Path() + "/overlong.bin";
    EXPECT_EQ(HttpRequestFile(HttpsUrl("/"), path, "GET", "", "", "", ""), 0u);
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the refused file was left behind";
}

TEST_F(HttpClientTest, FileFormRemovesAFileItCouldNotWriteCompletely) {
    Admin("/admin/echo?text=0123456789abcdef");
    const std::string path = root_.Path() + "/partial.bin";
    // Files of this process may grow to 4 bytes only; the write fails with EFBIG.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint64_t written = HttpRequestFile(HttpsUrl("/"), path, "GET", "", "", "", "");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the cut file was left behind";
}

TEST_F(HttpClientTest, ConnectionRefusedCompletesWithNoResult) {
    const int port = emulator_.HttpPort();
    emulator_.Stop();
    Calls calls;
    EXPECT_FALSE(Get("http://127.0.0.1:" + std::to_string(port) + "/", 0, &calls).has_value());
    EXPECT_EQ(calls.requests, 1);
    EXPECT_EQ(calls.completions, 1);
    EXPECT_FALSE(calls.completeResult.has_value());
}

// Reads a request up to the end of its head; false when the client goes quiet for 5 s or closes.
bool ReadRequestHead(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd reading{client, POLLIN, 0};
        const ssize_t got =
            ::poll(&reading, 1, 5000) == 1 ? ::recv(client, buffer, sizeof buffer, 0) : -1;
        if (got <= 0) {
            return false;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Answers one request on a loopback port whose accept queue is kept full for a while: the kernel
// drops the client's connection attempts until there is room, so connecting takes until one of
// the client's later retransmissions, seconds after it began, with no data moving meanwhile.
class SlowConnectServer {
  public:
    SlowConnectServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A backlog of 0 leaves room for one pending connection, which the filler takes.
        if (!listener_ ||
            ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 0) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            !filler_ ||
            ::connect(filler_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SlowConnectServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        // Longer than the stall time of the test, and past the client's first retransmission.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const UniqueFd filler(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        pollfd waiting{listener_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) {
            return;
        }
        const UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!ReadRequestHead(client.Get())) {
            return;
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nconnected";
        WriteAll(client.Get(), answer.data(), answer.size());
    }

    UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd filler_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClientConnectTest, ASlowConnectIsBoundByTheConnectTimeOutNotTheStallWatch) {
    test::ScopedEnvironment noProxy("no_proxy", "*");
    const HttpTimeouts original = CurrentHttpTimeouts();
    SetHttpTimeouts({20, 1});
    std::string answer;
    {
        SlowConnectServer server;
        ASSERT_NE(server.Port(), 0);
        answer = HttpRequestString("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "GET",
                                   0, "", "", "", "");
    }
    SetHttpTimeouts(original);
    EXPECT_EQ(answer, "connected") << "no data moves while connecting: only the connect time-out "
                                      "may end it";
}

TEST_F(HttpClientTest, FirstRequestsFromSeveralThreadsAtOnceAllSucceed) {
    Admin("/admin/echo?text=together");
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            answers[i] = HttpRequestString(HttpsUrl("/"), "GET", HttpFlagIdentify, "", "", "", "");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "together");
}

TEST_F(HttpClientTest, EveryRequestAsksCachesNotToAnswer) {
    for (const std::string& url : {HttpUrl("/"), HttpsUrl("/")}) {
        ASSERT_TRUE(Get(url).has_value()) << url;
        const RequestRecord record = LastRecord();
        EXPECT_EQ(record.Header("Cache-Control"), "no-cache") << url;
        EXPECT_EQ(record.Header("Pragma"), "no-cache") << url;
    }
}

TEST_F(HttpClientTest, TheStatusOfTheLastAnswerIsKeptForTheCallingThread) {
    Admin("/admin/account?user=alice&password=right");
    Admin("/admin/script?body=down&status=503");
    EXPECT_EQ(HttpRequestString(HttpsUrl("/nic/update?hostname=a.example"), "GET", 0, "alice",
                                "right", "", ""),
              "down");
    EXPECT_EQ(LastHttpStatus(), 503);
    EXPECT_TRUE(Get(HttpsUrl("/")).has_value());
    EXPECT_EQ(LastHttpStatus(), 200);
    const int port = emulator_.HttpPort();
    emulator_.Stop();
    EXPECT_FALSE(Get("http://127.0.0.1:" + std::to_string(port) + "/").has_value());
    EXPECT_EQ(LastHttpStatus(), 0);
}

TEST_F(HttpClientTest, TheWholeExchangeHasADeadlineThatTrickledBytesDoNotMove) {
    const HttpTimeouts original = CurrentHttpTimeouts();
    SetHttpTimeouts({60, 60, 2});
    Admin("/admin/echo?text=0123456789");
    Admin("/admin/fault?kind=trickle&chunk=1&ms=500");  // 5 s for the whole answer
    const auto start = std::chrono::steady_clock::now();
    const auto answer = Get(HttpUrl("/"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetHttpTimeouts(original);
    EXPECT_FALSE(answer.has_value()) << Text(answer);
    std::cout << "trickling answer abandoned after " << seconds << " s (deadline 2 s)" << std::endl;
}

TEST_F(HttpClientTest, StoppingNetworkExchangesEndsARequestInProgressAndRefusesNewOnes) {
    Admin("/admin/fault?kind=delay&ms=30000");
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StopNetworkExchanges();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto answer = Get(HttpsUrl("/"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_FALSE(answer.has_value());
    EXPECT_LT(seconds, 20.0) << "the request waited for the server";
    std::cout << "request ended " << seconds - 0.3 << " s after the stop" << std::endl;

    const std::size_t before = Records().size();
    EXPECT_FALSE(Get(HttpUrl("/")).has_value());
    EXPECT_EQ(Records().size(), before) << "no request goes out once exchanges are stopped";
    AllowNetworkExchanges();
    Admin("/admin/fault?clear=1");
    EXPECT_TRUE(Get(HttpUrl("/")).has_value());
}

// Serves one connection on a loopback port: reads the request head, then sends the pieces, each
// after its pause.
class PacedServer {
  public:
    explicit PacedServer(std::vector<std::pair<std::string, int>> pieces)
        : pieces_(std::move(pieces)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ ||
            ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.Get(), 1) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PacedServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) {
            return;
        }
        const UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!ReadRequestHead(client.Get())) {
            return;
        }
        for (const auto& [text, pauseMs] : pieces_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (!WriteAll(client.Get(), text.data(), text.size())) {
                return;
            }
        }
    }

    std::vector<std::pair<std::string, int>> pieces_;
    UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClientPacedTest, AHeadArrivingSlowlyIsProgress) {
    test::ScopedEnvironment noProxy("no_proxy", "*");
    const HttpTimeouts original = CurrentHttpTimeouts();
    SetHttpTimeouts({20, 2, 60});
    std::string answer;
    {
        // Header lines 700 ms apart: the head takes 4.2 s, more than twice the stall time, while
        // bytes keep coming.
        std::vector<std::pair<std::string, int>> pieces{{"HTTP/1.1 200 OK\r\n", 0}};
        for (int line = 0; line < 6; ++line) {
            pieces.emplace_back("X-Line-" + std::to_string(line) + ": x\r\n", 700);
        }
        pieces.emplace_back("Content-Length: 4\r\nConnection: close\r\n\r\nhead", 0);
        PacedServer server(std::move(pieces));
        ASSERT_NE(server.Port(), 0);
        answer = HttpRequestString("http://127.0.0.1:" + std::to_string(server.Port()) + "/", "GET",
                                   0, "", "", "", "");
    }
    SetHttpTimeouts(original);
    EXPECT_EQ(answer, "head");
}

}  // namespace
}  // namespace quarnel
