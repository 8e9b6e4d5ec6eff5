/*
 * Drives `HttpClient` against test servers on the local machine, each set up with canned responses
 * per path. The fixture owns a folder, a server that keeps its files there and a `fetch` helper
 * that gathers what the sink receives, so a test serves paths, makes a client that accepts this
 * server's authority and then checks status, body and request log. Responses that pause, stop
 * early or redirect bring out the failures, and error texts are compared word for word. Tests that
 * need another timeout setting, user agent or server build their own `HttpOptions` or
 * `HttpsServer`.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/https_server.h"
#include "support/temp_dir.h"

namespace qlx::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::pattern_bytes;

class HttpClientTest : public ::testing::Test {
 protected:
  // The CA file comes from the fixture's server, so a client made here can verify that server and
  // no unrelated one.
  HttpClient client(std::chrono::milliseconds read_timeout = 10s) {
    HttpOptions options;
    options.read_timeout = read_timeout;
    options.ca_file = server.ca_file();
    auto c = HttpClient::create(options);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  // Fetches `url`; the body lands in `body`, the number of pieces in `pieces`.
  Status fetch(HttpClient& c, const std::string& url, const std::atomic<bool>* cancel = nullptr) {
    // Both are reset per call because tests fetch several times; the sink only appends, so
    // leftovers would break the next comparison.
    body.clear();
    pieces = 0;
    return c.get(
        url,
        [this](std::string_view chunk) {
          body += chunk;
          ++pieces;
          // A successful status tells the client to go on; a failing one ends the transfer.
          return Status{};
        },
        cancel);
  }

  // Declared before `server`, which is built from its path. Members are destroyed in reverse
  // order, so the server goes first and its folder afterwards.
  testing::TempDir folder;
  HttpsServer server{folder.path()};
  std::string body;
  int pieces = 0;
};

TEST_F(HttpClientTest, WholeBodiesArriveInPiecesOverOneClient) {
  // 1 << 20 is 1,048,576 bytes, and more than one sink call must be seen for it. The slow body of
  // 50,000 bytes goes out in steps of 8,000: six full ones and a last one of 2,000.
  const std::string big = pattern_bytes(1 << 20, 1);
  const std::string slow = pattern_bytes(50'000, 2);
  server.serve("/big", HttpsServer::Response::full(big));
  server.serve("/slow", HttpsServer::Response::slow(slow, 8'000, 5ms));
  auto c = client();

  ASSERT_TRUE(fetch(c, server.url("/big")).ok());
  EXPECT_EQ(body, big);
  EXPECT_GT(pieces, 1);
  ASSERT_TRUE(fetch(c, server.url("/slow")).ok());
  EXPECT_EQ(body, slow);
}

// Two hops are chained: a 301 with a full URL leads to `/relative`, whose target is just a path
// and must be resolved against the current server. Since `fetch` appends every chunk, a redirect's
// own body would show up in front of the content.
TEST_F(HttpClientTest, RedirectsAreFollowedWithoutTheirOwnBodies) {
  const std::string content = pattern_bytes(3'000, 3);
  server.serve("/file", HttpsServer::Response::full(content));
  server.serve("/relative", HttpsServer::Response::redirect("/file"));
  server.serve("/absolute", HttpsServer::Response::redirect(server.url("/relative"), 301));
  auto c = client();

  ASSERT_TRUE(fetch(c, server.url("/absolute")).ok());
  EXPECT_EQ(body, content);
  EXPECT_EQ(server.requests("/file"), 1);
}

TEST_F(HttpClientTest, FailuresAreClearAndNeverNameTheAddress) {
  server.serve("/missing", HttpsServer::Response::failing(404));
  server.serve("/broken", HttpsServer::Response::failing(500));
  // Sends 1,000 bytes of an announced 5,000, so the close comes 4,000 bytes early.
  server.serve("/short", HttpsServer::Response::cut_short(pattern_bytes(1'000, 4), 5'000));
  server.serve("/loop", HttpsServer::Response::redirect("/loop"));
  // The target is reached through a redirect from an HTTPS address, so the scheme has to be
  // checked at each hop and not just on the URL the caller passed.
  server.serve("/to-plain", HttpsServer::Response::redirect(
                                "http://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server.url("/missing"), "The server answered with HTTP status 404"},
      {server.url("/broken"), "The server answered with HTTP status 500"},
      {server.url("/short"), "The connection closed before the whole file arrived"},
      {server.url("/loop"), "The server redirected the request too many times"},
      {server.url("/to-plain"), "The server sent the request on to an address that is not HTTPS"},
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/x",
       "Only HTTPS addresses can be used"},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto status = fetch(c, k.url);
    ASSERT_FALSE(status.ok()) << k.url;
    // Equality rather than a search: a message with the address added to it would fail here. The
    // URL is printed by the test alone.
    EXPECT_EQ(status.error(), k.error) << k.url;
    // Limited to the status failures, because `/short` may rightly hand over the bytes that came
    // before the connection closed.
    if (k.url.ends_with("/missing") || k.url.ends_with("/broken")) {
      EXPECT_TRUE(body.empty()) << "a failure page reached the sink";
    }
  }
}

TEST_F(HttpClientTest, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  testing::TempDir other_folder;
  // Built in a folder of its own, so its certificate does not come from the authority that the
  // fixture's client is given.
  HttpsServer other(other_folder.path());
  other.serve("/file", HttpsServer::Response::full("x"));
  auto c = client();  // trusts only `server`'s authority

  auto status = fetch(c, other.url("/file"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The server's identity could not be verified");
}

TEST_F(HttpClientTest, ANoOneListeningIsAConnectionFailure) {
  // The inner block destroys the server before the request is made. Its URL is copied out first
  // and still names a port that was in use a moment ago, with nobody behind it now.
  std::string url;
  {
    testing::TempDir gone_folder;
    HttpsServer gone(gone_folder.path());
    url = gone.url("/file");
  }
  auto c = client();
  auto status = fetch(c, url);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not connect to the server");
}

TEST_F(HttpClientTest, ASinkFailureStopsTheTransferUnchanged) {
  // The body would take ten pieces of 10,000 bytes, so a count of one shows that the transfer
  // ended at the first refusal.
  server.serve("/file", HttpsServer::Response::slow(pattern_bytes(100'000, 5), 10'000, 1ms));
  auto c = client();
  int calls = 0;
  auto status = c.get(server.url("/file"), [&](std::string_view) {
    ++calls;
    return Status(fail("Disk full"));
  });
  ASSERT_FALSE(status.ok());
  // The sink's own text must come back as it is, without a prefix from the client.
  EXPECT_EQ(status.error(), "Disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, CancelIsSeenBeforeTheNextPieceAndWhileTheServerIsSilent) {
  // After the first piece the server pauses far longer than the test may take: the cancel must
  // be noticed during the silence, not when the next piece comes.
  server.serve("/file", HttpsServer::Response::slow(pattern_bytes(20'000, 6), 10'000, 100s));
  auto c = client();
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto status = c.get(
      server.url("/file"),
      [&](std::string_view) {
        ++calls;
        // Set from inside the sink, while the first piece is being handled. The sink still reports
        // success, so what ends the transfer is the flag and not a sink failure.
        cancel = true;
        return Status{};
      },
      &cancel);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Cancelled");
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, ASilentServerRunsIntoTheReadTimeout) {
  server.serve("/first", HttpsServer::Response::full("first"));
  server.serve("/file", HttpsServer::Response::slow(pattern_bytes(20'000, 7), 10'000, 100s));
  // Far below the server's pause of 100 seconds, so the timeout is what ends the wait.
  auto c = client(200ms);
  // The second request may reuse the first one's connection; silence counts there too.
  ASSERT_TRUE(fetch(c, server.url("/first")).ok());
  auto status = fetch(c, server.url("/file"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The server stopped sending data");
  // Exactly the first of the two pieces: what arrived before the silence stays delivered although
  // the request fails.
  EXPECT_EQ(body.size(), 10'000u);
}

TEST_F(HttpClientTest, ATestServerHangsUpAtItsDeadlineInsteadOfHangingTheTest) {
  testing::TempDir short_lived_folder;
  // The second argument is the server's deadline, one second here. It cuts the 100-second pause
  // short, and the client sees a close after 10,000 of 20,000 bytes.
  HttpsServer short_lived(short_lived_folder.path(), std::chrono::seconds(1));
  short_lived.serve("/file", HttpsServer::Response::slow(pattern_bytes(20'000, 8), 10'000, 100s));
  // The read timeout stays at its default. The error expected below is the one for an early close,
  // so the server has to give up before the client does.
  HttpOptions options;
  options.ca_file = short_lived.ca_file();
  auto c = HttpClient::create(options);
  ASSERT_TRUE(c.ok());
  auto status = fetch(*c, short_lived.url("/file"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The connection closed before the whole file arrived");
}

TEST_F(HttpClientTest, TheAnnouncedLengthIsToldBeforeTheBody) {
  const std::string content = pattern_bytes(30'000, 9);
  server.serve("/sized", HttpsServer::Response::full(content));
  server.serve("/unsized", HttpsServer::Response::without_length(content, 7'000));
  server.serve("/moved", HttpsServer::Response::redirect("/unsized"));
  struct Case {
    std::string path;
    // Empty means that the server gave no length; the callback is still made once in that case.
    std::optional<std::uint64_t> announced;
  } cases[] = {
      {"/sized", content.size()},
      {"/unsized", std::nullopt},
      // The redirect's own "Content-Length: 5" must not stand for the file's.
      {"/moved", std::nullopt},
  };
  auto c = client();
  for (const auto& k : cases) {
    int told = 0;
    std::optional<std::uint64_t> length;
    body.clear();
    auto status = c.get(
        server.url(k.path),
        [&](std::string_view chunk) {
          // Checked on every chunk, so a length told late or a second time fails here as well as
          // in the count after the transfer.
          EXPECT_EQ(told, 1) << "the length comes first";
          body += chunk;
          return Status{};
        },
        nullptr,
        [&](std::optional<std::uint64_t> announced) {
          ++told;
          length = announced;
        });
    ASSERT_TRUE(status.ok()) << k.path << ": " << status.error();
    EXPECT_EQ(body, content) << k.path;
    EXPECT_EQ(told, 1) << k.path;
    EXPECT_EQ(length, k.announced) << k.path;
  }
}

TEST_F(HttpClientTest, RequestsCarryTheUserAgentOnlyWhenOneIsSet) {
  server.serve("/file", HttpsServer::Response::full("x"));
  // The empty string stands for no agent: the header must then be absent, not present with an
  // empty value.
  for (const std::string agent : {"CorvanePDFTools/1.2.3", ""}) {
    HttpOptions options;
    options.user_agent = agent;
    options.ca_file = server.ca_file();
    auto c = HttpClient::create(options);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(fetch(*c, server.url("/file")).ok());
    // The log's last entry belongs to the request just made. Header names are looked up in lower
    // case.
    const auto headers = server.received().back().headers;
    if (agent.empty()) {
      EXPECT_FALSE(headers.contains("user-agent"));
    } else {
      EXPECT_EQ(headers.at("user-agent"), agent);
    }
  }
}

TEST_F(HttpClientTest, APostSendsItsBodyAndHeadersAndFailsOnAnErrorStatus) {
  server.serve("/events", HttpsServer::Response::full("thanks"));
  server.serve("/down", HttpsServer::Response::failing(503));
  server.serve("/elsewhere", HttpsServer::Response::redirect("/events"));
  const std::string body_sent = R"({"v":1})";
  const HttpHeaders headers = {{"content-type", "application/json"}};
  auto c = client();

  ASSERT_TRUE(c.post(server.url("/events"), headers, body_sent).ok());
  // The status is kept on the client and read after the call, so it has to be checked before the
  // next request replaces it.
  EXPECT_EQ(c.last_status(), 200);
  auto request = server.received().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, body_sent);
  EXPECT_EQ(request.headers.at("content-type"), "application/json");

  auto down = c.post(server.url("/down"), headers, body_sent);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "The server answered with HTTP status 503");
  EXPECT_EQ(c.last_status(), 503);

  // A redirect is an answer below 400: it counts as delivered and is not followed.
  ASSERT_TRUE(c.post(server.url("/elsewhere"), headers, body_sent).ok());
  // Still one, from the first post. A followed redirect would have made it two.
  EXPECT_EQ(server.requests("/events"), 1);

  // Uses the port of the running server, so the refusal is due to the scheme and not to a missing
  // listener.
  auto plain =
      c.post("http://127.0.0.1:" + std::to_string(server.port()) + "/events", headers, body_sent);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "Only HTTPS addresses can be used");
  EXPECT_EQ(server.requests("/events"), 1);
}

TEST_F(HttpClientTest, TheOverallLimitEndsARequestThatKeepsTrickling) {
  // Data keeps coming, so the read timeout never fires; only the overall limit can end it.
  server.serve("/trickle", HttpsServer::Response::slow(pattern_bytes(200'000, 10), 100, 50ms));
  server.serve("/late", HttpsServer::Response::late(100s));
  HttpOptions options;
  options.total_timeout = 400ms;
  options.ca_file = server.ca_file();
  auto c = HttpClient::create(options);
  ASSERT_TRUE(c.ok());
  // One path per method: the GET is cut off in the middle of a body, the POST while it waits for
  // an answer that is 100 seconds away.
  for (const std::string path : {"/trickle", "/late"}) {
    auto status =
        path == "/late" ? c->post(server.url(path), {}, "x") : fetch(*c, server.url(path));
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.error(), "The server did not answer in time") << path;
  }
}

}  // namespace
}  // namespace qlx::platform
