// The simple client against a loopback listener: what each request puts on the
// wire, and how replies (whole, cut, refused) come back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/simple_client.h"
#include "support/temp_dir.h"
#include "support/wire_server.h"

namespace skiv::http {
namespace {

using skiv::test::WireServer;

std::string ReadReply(SimpleClient& client, std::size_t chunk = 8192) {
    std::string reply;
    std::string buffer(chunk, '\0');
    for (;;) {
        const std::size_t n =
            client.Read(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
        if (n == 0) {
            return reply;
        }
        reply.append(buffer.data(), n);
    }
}

std::string Port(const WireServer& server) {
    return std::to_string(server.port());
}

TEST(SimpleWire, LoginPostIsHttp10WithAnEncodedForm) {
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "<error>0</error>")});
    SimpleClient client;
    ASSERT_TRUE(client.Connect(server.Url("/"), "Mozilla/4.0"));
    client.AddField("avsMemberID", "kim");
    client.AddField("avsPassword", "p&ss=w+rd% 1");
    ASSERT_TRUE(client.PostForm("/skivaddon/actskivaddonlogin.aspx")) << client.LastFailure();
    EXPECT_EQ(ReadReply(client), "<error>0</error>");
    EXPECT_FALSE(client.ReadFailed());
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

TEST(SimpleWire, ConnectDropsEarlierFieldsAndUrlCredentialsAreSent) {
    WireServer server;
    server.Push({.reply = WireServer::Reply(200, "OK", "page")});
    server.Push({.reply = WireServer::Reply(200, "OK", "")});
    SimpleClient client;
    client.AddField("dropped", "1");
    ASSERT_TRUE(client.Connect("127.0.0.1:" + Port(server), "A"));
    client.AddField("kept", "2");
    ASSERT_TRUE(client.PostForm("/page?x=1"));
    EXPECT_EQ(ReadReply(client), "page");
    EXPECT_EQ(server.WaitRequest(0), "POST /page?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + Port(server) +
                                         "\r\nUser-Agent: A\r\nAccept: */*\r\n"
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: 6\r\n\r\nkept=2");

    ASSERT_TRUE(client.Connect("http://url-user:url-pass@127.0.0.1:" + Port(server) + "/", "A"));
    ASSERT_TRUE(client.PostForm("/"));
    // base64("url-user:url-pass")
    EXPECT_NE(server.WaitRequest(1).find("Authorization: Basic dXJsLXVzZXI6dXJsLXBhc3M=\r\n"),
              std::string::npos);
}

TEST(SimpleWire, FailedReadIsToldApartFromTheEnd) {
    WireServer server;
    server.Push({.reply = WireServer::ShortReply("<error>0</err", 40)});
    SimpleClient client;
    ASSERT_TRUE(client.Connect(server.Url(), "A"));
    ASSERT_TRUE(client.PostForm("/"));
    EXPECT_EQ(ReadReply(client), "<error>0</err");
    EXPECT_TRUE(client.ReadFailed());
    EXPECT_EQ(client.LastFailure(), "response failed...");
    // The request handle went with the failure; the connection stays.
    unsigned char byte;
    EXPECT_EQ(client.Read(&byte, 1), 0u);
    EXPECT_TRUE(client.ReadFailed());
}

TEST(SimpleWire, MisuseFailsWithoutSideEffects) {
    SimpleClient idle;
    unsigned char byte;
    EXPECT_EQ(idle.Read(&byte, 1), 0u);
    EXPECT_TRUE(idle.ReadFailed());
    EXPECT_FALSE(idle.PostForm("/"));
    EXPECT_EQ(idle.LastFailure(), "handle not opened...");
    EXPECT_FALSE(idle.Connect("gopher://old.example/", "A"));
    EXPECT_FALSE(idle.Connect("ftp://files.example/", "A"));
    EXPECT_EQ(idle.LastFailure(), "connect failed");
}

class SimpleTls : public ::testing::Test {
protected:
    void SetUp() override { pki = skiv::test::MakeTestPki(dir.path()); }
    void TearDown() override { ::unsetenv("SKIVADDON_CA_FILE"); }
    skiv::test::TempDir dir;
    skiv::test::TestPki pki;
};

TEST_F(SimpleTls, HttpsLoginWorksWithTheServiceCaAndFailsWithoutIt) {
    WireServer server(pki.server_cert, pki.server_key);
    server.Push({.reply = WireServer::Reply(200, "OK", "<error>3</error>")});
    {
        // An untrusted certificate is a failed request, not a sent one.
        SimpleClient client;
        ASSERT_TRUE(client.Connect(server.Url(), "A"));
        client.AddField("avsPassword", "x");
        EXPECT_FALSE(client.PostForm("/login"));
        EXPECT_TRUE(server.Requests().empty());
    }
    ::setenv("SKIVADDON_CA_FILE", pki.ca_cert.c_str(), 1);
    SimpleClient client;
    ASSERT_TRUE(client.Connect(server.Url(), "A"));
    client.AddField("avsPassword", "x y");
    ASSERT_TRUE(client.PostForm("/login")) << client.LastFailure();
    EXPECT_EQ(ReadReply(client, 5), "<error>3</error>");
    EXPECT_EQ(WireServer::BodyOf(server.WaitRequest(0)), "avsPassword=x+y");
}

}  // namespace
}  // namespace skiv::http
