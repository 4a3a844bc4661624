// W3CClient against a loopback listener: what each request puts on the
// wire, and how replies (whole, cut, refused) come back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/simple/w3c_client.h"
#include "support/temp_dir.h"
#include "support/wire_server.h"

namespace skiv {
namespace {

using skiv::test::WireServer;

std::string ReadReply(W3CClient& client, std::size_t chunk = 8192) {
    std::string reply;
    std::string buffer(chunk, '\0');
    for (;;) {
        const std::size_t n =
            client.Response(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
        if (n == 0) {
            return reply;
        }
        reply.append(buffer.data(), n);
    }
}

std::string Port(const WireServer& server) {
    return std::to_string(server.port());
}

TEST(W3CWire, LoginPostIsHttp10WithAnEncodedForm) {
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "<error>0</error>")});
    W3CClient client;
    ASSERT_TRUE(client.Connect(server.Url("/").c_str(), nullptr, nullptr, "Mozilla/4.0"));
    client.AddPostArgument("avsMemberID", "kim");
    client.AddPostArgument("avsPassword", "p&ss=w+rd% 1");
    ASSERT_TRUE(client.Request("/skivaddon/actskivaddonlogin.aspx", W3CClient::Post, nullptr))
        << client.LastFailure();
    EXPECT_EQ(ReadReply(client), "<error>0</error>");
    EXPECT_FALSE(client.ResponseFailed());
    client.Close();

    const std::string body = "avsMemberID=kim&avsPassword=p%26ss%3Dw%2Brd%25+1";
    EXPECT_EQ(server.WaitRequest(0),
              "POST /skivaddon/actskivaddonlogin.aspx HTTP/1.0\r\n"
              "Host: 127.0.0.1:" +
                  Port(server) +
                  "\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(W3CWire, GetIgnoresArgumentsAndConnectResetsThem) {
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "page")});
    W3CClient client;
    client.AddPostArgument("dropped", "1");
    ASSERT_TRUE(client.Connect(("127.0.0.1:" + Port(server)).c_str(), nullptr, nullptr, "A"));
    EXPECT_TRUE(client.Arguments().empty());
    EXPECT_EQ(client.CurrentProtocol(), W3CClient::Http);
    client.AddPostArgument("unused", "2");
    ASSERT_TRUE(client.Request("/page?x=1", W3CClient::Get, "http://ref/"));
    EXPECT_EQ(ReadReply(client), "page");
    EXPECT_EQ(server.WaitRequest(0), "GET /page?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + Port(server) +
                                         "\r\nUser-Agent: A\r\nAccept: */*\r\nReferer: "
                                         "http://ref/\r\n\r\n");
}

TEST(W3CWire, CredentialsComeFromTheUrlUnlessGiven) {
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "")});
    server.Push({.reply = WireServer::Reply(200, "OK", "")});
    const std::string url = "http://url-user:url-pass@127.0.0.1:" + Port(server) + "/";
    {
        W3CClient client;
        ASSERT_TRUE(client.Connect(url.c_str(), nullptr, nullptr, "A"));
        ASSERT_TRUE(client.Request("/", W3CClient::Get, nullptr));
    }
    {
        W3CClient client;
        ASSERT_TRUE(client.Connect(url.c_str(), "given", "secret", "A"));
        ASSERT_TRUE(client.Request("/", W3CClient::Get, nullptr));
    }
    // base64("url-user:url-pass") and base64("given:secret")
    EXPECT_NE(server.WaitRequest(0).find("Authorization: Basic dXJsLXVzZXI6dXJsLXBhc3M=\r\n"),
              std::string::npos);
    EXPECT_NE(server.WaitRequest(1).find("Authorization: Basic Z2l2ZW46c2VjcmV0\r\n"),
              std::string::npos);
}

TEST(W3CWire, MultipartBodyIsStreamedWithItsExactLength) {
    skiv::test::TempDir dir;
    const std::string content = skiv::test::RandomBytes(2 * 1024 * 1024 + 9, 21);
    skiv::test::WriteFile(dir / "pkg.ksp", content);
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "done")});
    W3CClient client;
    ASSERT_TRUE(client.Connect(server.Url().c_str(), nullptr, nullptr, "A"));
    client.AddPostArgument("field", "value");
    client.AddPostArgument("file", (dir / "pkg.ksp").c_str(), true);
    client.AddPostArgument("missing", (dir / "nope.bin").c_str(), true);
    ASSERT_TRUE(client.Request("/up", W3CClient::PostMultiPart, nullptr)) << client.LastFailure();
    EXPECT_EQ(ReadReply(client), "done");

    const std::string b = "----MULTI-PARTS-FORM-DATA-BOUNDARY";
    const std::string expected_body =
        b + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + (dir / "pkg.ksp") +
        "\"\r\n\r\n" + content + "\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"missing\"; filename=\"" + (dir / "nope.bin") +
        "\"\r\n\r\n" + b + "--\r\n";
    const std::string request = server.WaitRequest(0);
    EXPECT_EQ(WireServer::HeadOf(request),
              "POST /up HTTP/1.0\r\nHost: 127.0.0.1:" + Port(server) +
                  "\r\nUser-Agent: A\r\nAccept: */*\r\n"
                  "Content-Type: multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY\r\n"
                  "Content-Length: " +
                  std::to_string(expected_body.size()) + "\r\n\r\n");
    EXPECT_TRUE(WireServer::BodyOf(request) == expected_body) << "multipart body differs";
}

TEST(W3CWire, FailedReadIsToldApartFromTheEnd) {
    WireServer server;
    server.Push({.reply = WireServer::ShortReply("<error>0</err", 40)});
    W3CClient client;
    ASSERT_TRUE(client.Connect(server.Url().c_str(), nullptr, nullptr, "A"));
    ASSERT_TRUE(client.Request("/", W3CClient::Get, nullptr));
    EXPECT_EQ(ReadReply(client), "<error>0</err");
    EXPECT_TRUE(client.ResponseFailed());
    EXPECT_EQ(client.LastFailure(), "response failed...");
    // The request handle went with the failure; the connection stays.
    unsigned char byte;
    EXPECT_EQ(client.Response(&byte, 1), 0u);
    EXPECT_TRUE(client.ResponseFailed());
}

TEST(W3CWire, MisuseFailsWithoutSideEffects) {
    W3CClient idle;
    unsigned char byte;
    EXPECT_EQ(idle.Response(&byte, 1), 0u);
    EXPECT_TRUE(idle.ResponseFailed());
    EXPECT_FALSE(idle.Request("/", W3CClient::Get, nullptr));
    EXPECT_EQ(idle.LastFailure(), "handle not opened...");
    EXPECT_FALSE(idle.Connect("gopher://old.example/", nullptr, nullptr, "A"));

    WireServer server;
    W3CClient client;
    ASSERT_TRUE(client.Connect(server.Url().c_str(), nullptr, nullptr, "A"));
    EXPECT_FALSE(client.Request("/", static_cast<W3CClient::Method>(3), nullptr));
    EXPECT_EQ(client.Response(&byte, 1), 0u);
    EXPECT_TRUE(client.ResponseFailed());
    EXPECT_TRUE(server.Requests().empty());
}

class W3CTls : public ::testing::Test {
protected:
    void SetUp() override { pki = skiv::test::MakeTestPki(dir.path()); }
    void TearDown() override { ::unsetenv("SKIVADDON_CA_FILE"); }
    skiv::test::TempDir dir;
    skiv::test::TestPki pki;
};

TEST_F(W3CTls, HttpsLoginWorksWithTheServiceCaAndFailsWithoutIt) {
    WireServer server(pki.server_cert, pki.server_key);
    server.Push({.reply = WireServer::Reply(200, "OK", "<error>3</error>")});
    {
        // An untrusted certificate is a failed request, not a sent one.
        W3CClient client;
        ASSERT_TRUE(client.Connect(server.Url().c_str(), nullptr, nullptr, "A"));
        EXPECT_EQ(client.CurrentProtocol(), W3CClient::Https);
        client.AddPostArgument("avsPassword", "x");
        EXPECT_FALSE(client.Request("/login", W3CClient::Post, nullptr));
        EXPECT_TRUE(server.Requests().empty());
    }
    ::setenv("SKIVADDON_CA_FILE", pki.ca_cert.c_str(), 1);
    W3CClient client;
    ASSERT_TRUE(client.Connect(server.Url().c_str(), nullptr, nullptr, "A"));
    client.AddPostArgument("avsPassword", "x y");
    ASSERT_TRUE(client.Request("/login", W3CClient::Post, nullptr)) << client.LastFailure();
    EXPECT_EQ(ReadReply(client, 5), "<error>3</error>");
    EXPECT_EQ(WireServer::BodyOf(server.WaitRequest(0)), "avsPassword=x+y");
}

}  // namespace
}  // namespace skiv
