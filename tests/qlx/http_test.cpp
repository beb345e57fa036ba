#include "qlx/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/file_size_limit.h"
#include "fixtures/http_server.h"
#include "fixtures/temp_dir.h"
#include "qlx/task.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using cvn::fixtures::HttpPatternBytes;
using cvn::fixtures::HttpScript;
using cvn::fixtures::HttpTestServer;

constexpr const char* kUnreachable = "Could not reach the server. Check your internet connection and try again.";
constexpr const char* kNoAnswer = "The server did not answer.";

std::string ServerAnsweredText(int status) { return "The server answered " + std::to_string(status) + "."; }

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  }
  static HttpScript Body(std::string body) {
    HttpScript s;
    s.body = std::move(body);
    return s;
  }
  HttpTestServer server_;
  std::string body_ = "stale";
};

TEST_F(HttpTest, BadHeadersFailBeforeAnyConnection) {
  const std::vector<std::vector<HttpHeader>> bad_headers = {
      {{"", "x"}}, {{"Bad Name", "x"}}, {{"Name:", "x"}}, {{"Ok", "line\r\nInjected: 1"}},
      {{"Ok", "a\nb"}}, {{"Ok", std::string("nul\0x", 5)}}, {{"Ok", "fine"}, {"N\xC3\xA9", "x"}},
  };
  for (const auto& headers : bad_headers) {
    HttpOptions options;
    options.headers = headers;
    body_ = "stale";
    EXPECT_EQ(HttpGet(server_.Url("/"), body_, nullptr, options), "The request headers are not valid.");
    EXPECT_EQ(body_, "") << "the body is emptied before any check";
  }
  HttpOptions agent;
  agent.user_agent = "Agent\r\nX: 1";
  EXPECT_EQ(HttpGet(server_.Url("/"), body_, nullptr, agent), "The request headers are not valid.");
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(HttpTest, AddressChecks) {
  struct Case {
    std::string url;
    std::string user_agent;
    const char* expected;
  } cases[] = {
      {"", "QLX-Launcher/1.1", "Not a valid web address."},
      {server_.Url("/"), "", "Not a valid web address."},
      {"not a web address", "QLX-Launcher/1.1", "Not a valid web address."},
      {"http://", "QLX-Launcher/1.1", "Not a valid web address."},
      {"http://127.0.0.1:99999/", "QLX-Launcher/1.1", "Not a valid web address."},
      {"http://bad\xFF" "host/", "QLX-Launcher/1.1", "Not a valid web address."},
      {"ftp://127.0.0.1/file", "QLX-Launcher/1.1", "Only web addresses can be downloaded."},
      {"file:///etc/passwd", "QLX-Launcher/1.1", "Only web addresses can be downloaded."},
  };
  for (const Case& c : cases) {
    HttpOptions options;
    options.user_agent = c.user_agent;
    EXPECT_EQ(HttpGet(c.url, body_, nullptr, options), c.expected) << c.url;
  }
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(HttpTest, OnlyStatus200IsASuccess) {
  server_.Route("/ok", Body("hello"));
  server_.Route("/empty", Body(""));
  HttpScript error = Body("<html>server error page</html>");
  error.status = 500;
  server_.Route("/error", error);
  EXPECT_EQ(HttpGet(server_.Url("/ok"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, "hello");
  EXPECT_EQ(HttpGet(server_.Url("/empty"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, "");
  EXPECT_EQ(HttpGet(server_.Url("/missing"), body_, nullptr, {}), "The server answered 404.");
  EXPECT_EQ(body_, "");
  EXPECT_EQ(HttpGet(server_.Url("/error"), body_, nullptr, {}), "The server answered 500.");
  EXPECT_EQ(body_, "") << "an error page is not the body";
}

TEST_F(HttpTest, SendsTheUserAgentAndHeadersButNoCredentials) {
  server_.Route("/h", Body("x"));
  HttpOptions options;
  options.user_agent = "Corvane-Updater/2";
  options.headers = {{"Accept", "application/json"}, {"X-Trace_Id", "a b"}};
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/h?q=1#frag";
  ASSERT_EQ(HttpGet(url, body_, nullptr, options), "");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/h?q=1") << "the query is kept, the fragment is not sent";
  EXPECT_EQ(requests[0].Header("User-Agent"), "Corvane-Updater/2");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].Header("X-Trace_Id"), "a b");
  EXPECT_EQ(requests[0].Header("Authorization"), "");

  ASSERT_EQ(HttpGet(server_.Url("/h"), body_, nullptr, {}), "");
  EXPECT_EQ(server_.requests()[1].Header("User-Agent"), "QLX-Launcher/1.1");
}

TEST_F(HttpTest, ProgressTotalFollowsExpectedThenContentLength) {
  HttpScript sized = Body(HttpPatternBytes(0, 3000));
  sized.piece_bytes = 1000;
  server_.Route("/sized", sized);
  HttpScript chunked = sized;
  chunked.chunked = true;
  server_.Route("/chunked", chunked);

  Task task;
  EXPECT_EQ(HttpGet(server_.Url("/sized"), body_, &task, {}), "");
  EXPECT_EQ(body_, HttpPatternBytes(0, 3000));
  EXPECT_EQ(task.done.load(), 3000);
  EXPECT_EQ(task.total.load(), 3000);

  HttpOptions expected;
  expected.expected_bytes = 5000;
  EXPECT_EQ(HttpGet(server_.Url("/sized"), body_, &task, expected), "");
  EXPECT_EQ(task.total.load(), 5000) << "expected_bytes never rejects a body";

  EXPECT_EQ(HttpGet(server_.Url("/chunked"), body_, &task, {}), "");
  EXPECT_EQ(body_, HttpPatternBytes(0, 3000));
  EXPECT_EQ(task.done.load(), 3000);
  EXPECT_EQ(task.total.load(), -1) << "no Content-Length: unknown total";
}

TEST_F(HttpTest, MaxBytesBoundsTheBody) {
  server_.Route("/1000", Body(std::string(1000, 'a')));
  server_.Route("/1001", Body(std::string(1001, 'a')));
  HttpScript chunked = Body(std::string(5000, 'c'));
  chunked.chunked = true;
  chunked.piece_bytes = 700;
  server_.Route("/chunked", chunked);
  HttpOptions options;
  options.max_bytes = 1000;
  EXPECT_EQ(HttpGet(server_.Url("/1000"), body_, nullptr, options), "");
  EXPECT_EQ(body_.size(), 1000u);
  // Announced beyond the limit, the body is not fetched at all.
  EXPECT_EQ(HttpGet(server_.Url("/1001"), body_, nullptr, options),
            "The server announced a download of 1001 bytes, too large to hold (at most 1000 bytes are accepted).");
  EXPECT_EQ(body_.size(), 0u);
  EXPECT_EQ(HttpGet(server_.Url("/chunked"), body_, nullptr, options), "The server sent more data than expected.");
  EXPECT_LE(body_.size(), 1000u);
}

// This process's resident memory, in bytes.
std::uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(HttpTest, HugeAnnouncedLengthClaimsNoMemoryUpFront) {
  HttpScript liar = Body("tiny");
  liar.content_length = 1ull << 40;  // a terabyte announced, four bytes sent
  server_.Route("/liar", liar);
  HttpOptions options;
  options.max_bytes = 1 << 20;
  EXPECT_EQ(HttpGet(server_.Url("/liar"), body_, nullptr, options),
            "The server announced a download of 1099511627776 bytes, too large to hold (at most 1048576 bytes are "
            "accepted).");
  EXPECT_LT(body_.capacity(), std::size_t(1) << 24);
  // Without a limit the announced length is reserved, which takes no memory until bytes come.
  liar.content_length = 256u << 20;
  server_.Route("/liar256", liar);
  options.max_bytes = 0;
  std::string body;
  const std::uint64_t before = ResidentBytes();
  EXPECT_EQ(HttpGet(server_.Url("/liar256"), body, nullptr, options), "The download was interrupted.");
  EXPECT_LT(ResidentBytes(), before + (16u << 20));
}

// Within the default limit and with none: growing by doubling would copy the body at every step.
TEST_F(HttpTest, AnAnnouncedBodyIsReservedOnceWithinTheLimit) {
  constexpr std::uint64_t kSize = 40 << 20;
  HttpScript big;
  big.pattern_bytes = kSize;
  server_.Route("/big", big);
  for (const std::int64_t limit : {kDefaultHttpMaxBytes, std::int64_t(0)}) {
    SCOPED_TRACE(limit);
    HttpOptions options;
    options.max_bytes = limit;
    std::string body;
    EXPECT_EQ(HttpGet(server_.Url("/big"), body, nullptr, options), "");
    EXPECT_EQ(body.size(), kSize);
    EXPECT_EQ(body.capacity(), kSize) << "grown in one step, not by doubling";
    EXPECT_EQ(body.substr(kSize - 1000), HttpPatternBytes(kSize - 1000, 1000));
  }
}

TEST_F(HttpTest, CutOffBodyIsAnInterruption) {
  HttpScript cut = Body(std::string(500, 'x'));
  cut.content_length = 1000;
  server_.Route("/cut", cut);
  EXPECT_EQ(HttpGet(server_.Url("/cut"), body_, nullptr, {}), "The download was interrupted.");
  HttpScript longer = Body(std::string(1500, 'y'));
  longer.content_length = 1000;
  server_.Route("/longer", longer);
  EXPECT_EQ(HttpGet(server_.Url("/longer"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, std::string(1000, 'y')) << "the announced length ends the body";
}

constexpr const char* kTimeLimit = "The download's time limit was reached before it finished.";

// The limit counts from the call, not from the body: a body too slow, a late start, and a head
// dripped one byte at a time (each wait well within the receive time-out, so only the limit
// can end it) all end at the limit.
TEST_F(HttpTest, TheTimeLimitCoversTheWholeExchange) {
  HttpScript slow = Body(std::string(2000, 's'));
  slow.piece_bytes = 100;
  slow.piece_delay_ms = 50;  // a second for the whole body
  server_.Route("/slow", slow);
  HttpScript late = Body("fast body");
  late.header_delay_ms = 600;
  server_.Route("/late", late);
  HttpScript drip = Body("x");
  for (int i = 0; i < 60; ++i) drip.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(40, 'f'));
  drip.head_byte_delay_ms = 5;  // some 3 KiB of head: 15 s
  server_.Route("/drip-head", drip);
  server_.Route("/quick", Body("quick"));

  HttpOptions options;
  options.total_timeout_ms = 300;
  EXPECT_EQ(HttpGet(server_.Url("/slow"), body_, nullptr, options), kTimeLimit);
  EXPECT_LT(body_.size(), 2000u);
  EXPECT_EQ(HttpGet(server_.Url("/late"), body_, nullptr, options), kTimeLimit);
  EXPECT_EQ(body_, "");
  options.total_timeout_ms = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpGet(server_.Url("/drip-head"), body_, nullptr, options), kTimeLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "not the drip's 15 s";
  EXPECT_EQ(HttpGet(server_.Url("/quick"), body_, nullptr, options), "");
  EXPECT_EQ(body_, "quick");
}

TEST_F(HttpTest, StalledBodyEndsAtTheReceiveTimeout) {
  HttpScript stall = Body(std::string(4000, 'z'));
  stall.stall_after = 1000;
  server_.Route("/stall", stall);
  HttpOptions options;
  options.receive_timeout_ms = 300;
  Task task;
  EXPECT_EQ(HttpGet(server_.Url("/stall"), body_, &task, options), "The download was interrupted.");
  EXPECT_EQ(task.done.load(), 1000);

  HttpScript silent = Body("never");
  silent.header_delay_ms = 5000;
  server_.Route("/silent", silent);
  EXPECT_EQ(HttpGet(server_.Url("/silent"), body_, nullptr, options), kNoAnswer) << "no status in time";
}

// The server was reached: what failed is its answer, not the user's connection.
TEST_F(HttpTest, AServerThatAcceptsButNeverAnswersIsToldApart) {
  HttpScript hang_up;
  hang_up.raw_head.emplace();  // empty: the connection closes without a byte
  server_.Route("/hang-up", hang_up);
  EXPECT_EQ(HttpGet(server_.Url("/hang-up"), body_, nullptr, {}), kNoAnswer);

  // A listener that never accepts beyond the kernel's handshake: a secure session never
  // starts, so the connect time-out ends it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  HttpOptions options;
  options.connect_timeout_ms = 300;
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  EXPECT_EQ(HttpGet(url, body_, nullptr, options), kNoAnswer);
  ::close(listener);
}

TEST_F(HttpTest, CancelIsAnsweredWithCancelled) {
  server_.Route("/ok", Body("data"));
  Task task;
  task.cancel.store(true);
  EXPECT_EQ(HttpGet(server_.Url("/ok"), body_, &task, {}), "Cancelled.");
  EXPECT_EQ(HttpGet(server_.Url("/ok"), body_, nullptr, {}), "") << "no task: no cancel";

  // Mid-body, from the thread that owns the task.
  HttpScript slow = Body(std::string(100000, 'm'));
  slow.piece_bytes = 1000;
  slow.piece_delay_ms = 20;
  server_.Route("/slow", slow);
  Task running;
  ASSERT_TRUE(running.Start("Downloading", [&](Task& t) {
    std::string body;
    return HttpGet(server_.Url("/slow"), body, &t, {});
  }));
  while (running.done.load() == 0 && running.state.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  running.cancel.store(true);
  std::string result;
  std::int32_t state = 0;
  while ((state = running.Poll(&result)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(state, std::int32_t(Task::State::Cancelled));
  EXPECT_EQ(result, "Cancelled.");
  EXPECT_LT(running.done.load(), 100000);
}

TEST_F(HttpTest, CancelWhileWaitingForTheServerDoesNotWaitForTheTimeout) {
  HttpScript silent = Body("late");
  silent.header_delay_ms = 20000;
  server_.Route("/silent", silent);
  Task task;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(task.Start("Checking", [&](Task& t) {
    std::string body;
    return HttpGet(server_.Url("/silent"), body, &t, {});
  }));
  while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  task.cancel.store(true);
  std::string result;
  while (task.Poll(&result) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(result, "Cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpTest, UnreachableServer) {
  HttpTestServer closed;
  const std::string url = closed.Url("/x");
  closed.Stop();  // nothing listens on the port any more
  EXPECT_EQ(HttpGet(url, body_, nullptr, {}), kUnreachable);
}

// Only the five redirect statuses are followed; any other 3xx is the server's answer, even
// with a Location, and nothing is fetched from there.
TEST_F(HttpTest, WhichStatusesAreFollowedAsRedirects) {
  server_.Route("/final", Body("arrived"));
  const struct {
    int status;
    bool followed;
  } cases[] = {{301, true}, {302, true}, {303, true}, {307, true}, {308, true}, {300, false},
               {304, false}, {305, false}, {306, false}, {309, false}, {399, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/moved-" + std::to_string(c.status);
    server_.Redirect(path, c.status, "/final");
    body_ = "stale";
    const std::size_t asked_before = server_.requests().size();
    EXPECT_EQ(HttpGet(server_.Url(path), body_, nullptr, {}), c.followed ? "" : ServerAnsweredText(c.status));
    EXPECT_EQ(body_, c.followed ? "arrived" : "");
    const std::vector<cvn::fixtures::HttpRequestRecord> asked = server_.requests();
    EXPECT_EQ(asked.size() - asked_before, c.followed ? 2u : 1u);
    if (c.followed) {
      EXPECT_EQ(asked.back().target, "/final");
    }
  }
}

// Ten redirects in a row are followed; the eleventh is the answer.
TEST_F(HttpTest, RedirectsAreFollowedTenTimesAtMost) {
  server_.Route("/final", Body("arrived"));
  for (int i = 0; i <= 10; ++i) {
    server_.Redirect("/hop" + std::to_string(i), 302, i == 10 ? "/final" : "/hop" + std::to_string(i + 1));
  }
  EXPECT_EQ(HttpGet(server_.Url("/hop1"), body_, nullptr, {}), "") << "ten redirects";
  EXPECT_EQ(body_, "arrived");
  EXPECT_EQ(HttpGet(server_.Url("/hop0"), body_, nullptr, {}),
            "The server answered 302. It redirected the download more than 10 times.")
      << "eleven redirects";
  EXPECT_EQ(body_, "");
}

TEST_F(HttpTest, RedirectsAreFollowed) {
  server_.Route("/final", Body("arrived"));
  server_.Redirect("/relative", 302, "/final");
  server_.Redirect("/absolute", 301, server_.Url("/final"));
  server_.Redirect("/loop", 302, "/loop");
  server_.Redirect("/to-file", 302, "file:///etc/passwd");
  server_.Redirect("/no-location", 302, "");
  for (const char* path : {"/relative", "/absolute"}) {
    EXPECT_EQ(HttpGet(server_.Url(path), body_, nullptr, {}), "") << path;
    EXPECT_EQ(body_, "arrived");
  }
  EXPECT_EQ(HttpGet(server_.Url("/loop"), body_, nullptr, {}),
            "The server answered 302. It redirected the download more than 10 times.");
  EXPECT_EQ(HttpGet(server_.Url("/to-file"), body_, nullptr, {}),
            "The server redirected the download (302) to file:///etc/passwd, which is refused: it is not a web "
            "address.");
  EXPECT_EQ(HttpGet(server_.Url("/no-location"), body_, nullptr, {}), "The server answered 302.");
  EXPECT_EQ(body_, "");
}

// ---- Bounds and answers that are not HTTP -------------------------------------------------

constexpr const char* kInvalidAnswer = "The server's answer was not valid.";

TEST_F(HttpTest, DefaultOptionsBoundTimeAndSize) {
  const HttpOptions defaults;
  EXPECT_GT(defaults.max_bytes, 0);
  EXPECT_GT(defaults.total_timeout_ms, 0);
  // An endless body ends at the size limit rather than growing until memory runs out.
  HttpScript endless;
  endless.chunked = true;
  endless.pattern_bytes = std::uint64_t(1) << 50;
  endless.piece_bytes = 1 << 20;
  server_.Route("/endless", endless);
  HttpOptions options;
  options.max_bytes = 4 << 20;
  EXPECT_EQ(HttpGet(server_.Url("/endless"), body_, nullptr, options), "The server sent more data than expected.");
  EXPECT_LE(body_.size(), std::size_t(4) << 20);
}

// Keeps the address space of this process to what it uses now plus `extra` bytes.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t extra) {
    ::getrlimit(RLIMIT_AS, &old_);
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t used_kib = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) used_kib = std::stoull(line.substr(7));
    }
    rlimit limited = old_;
    limited.rlim_cur = used_kib * 1024 + extra;
    applied_ = used_kib > 0 && ::setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &old_); }
  bool applied() const { return applied_; }

 private:
  rlimit old_{};
  bool applied_ = false;
};

TEST_F(HttpTest, RunningOutOfMemoryIsAnErrorText) {
  HttpScript endless;
  endless.chunked = true;
  endless.pattern_bytes = std::uint64_t(1) << 50;
  endless.piece_bytes = 1 << 20;
  server_.Route("/endless", endless);
  server_.Route("/small", Body("warm"));
  // Threads and buffers of the server and curl exist before the limit is set.
  ASSERT_EQ(HttpGet(server_.Url("/small"), body_, nullptr, {}), "");
  HttpOptions unlimited;
  unlimited.max_bytes = 0;
  unlimited.total_timeout_ms = 0;
  std::string result;
  {
    AddressSpaceLimit limit(768ull << 20);
    ASSERT_TRUE(limit.applied());
    EXPECT_NO_THROW(result = HttpGet(server_.Url("/endless"), body_, nullptr, unlimited));
  }
  EXPECT_EQ(result, "There is not enough memory for the download.");
  EXPECT_EQ(body_.capacity(), std::string().capacity()) << "the memory is given back";
}

TEST_F(HttpTest, AServerDrippingBytesTimesOut) {
  HttpScript drip = Body(std::string(200, 'd'));
  drip.piece_bytes = 1;
  drip.piece_delay_ms = 50;  // ten seconds for the whole body, each wait a short one
  server_.Route("/drip", drip);
  HttpOptions options;
  options.receive_timeout_ms = 400;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpGet(server_.Url("/drip"), body_, nullptr, options), "The server took too long to answer.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A server slow to start, then quick, is waited for.
  HttpScript late = Body(std::string(600, 'l'));
  late.header_delay_ms = 300;
  late.piece_bytes = 100;
  late.piece_delay_ms = 50;
  server_.Route("/late", late);
  EXPECT_EQ(HttpGet(server_.Url("/late"), body_, nullptr, options), "");
  EXPECT_EQ(body_, std::string(600, 'l'));
}

// A Content-Length beyond what the download may hold ends it at the headers with a sentence
// that says so, whether the number fits in a length or not; nothing of the body is kept.
TEST_F(HttpTest, ALengthTooLargeToHoldSaysSo) {
  struct Case {
    std::string length;
    std::int64_t max_bytes;
    std::string expected;
  };
  const std::string over_20 = "99999999999999999999";
  const Case cases[] = {
      {over_20, 1000,
       "The server announced a download of " + over_20 +
           " bytes, too large to hold (at most 1000 bytes are accepted)."},
      {"18446744073709551616", 0, "The server announced a download of 18446744073709551616 bytes, too large to hold."},
      {"9223372036854775808", 0, "The server announced a download of 9223372036854775808 bytes, too large to hold."},
      {std::string(60, '7'), 0,
       "The server announced a download of " + std::string(40, '7') + "... bytes, too large to hold."},
      {"1001", 1000,
       "The server announced a download of 1001 bytes, too large to hold (at most 1000 bytes are accepted)."},
      {"1000", 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    HttpScript script = Body(std::string(1000, 'b'));
    script.raw_head = "HTTP/1.1 200 OK\r\nContent-Length: " + c.length + "\r\nConnection: close\r\n\r\n";
    server_.Route("/big", script);
    HttpOptions options;
    options.max_bytes = c.max_bytes;
    EXPECT_EQ(HttpGet(server_.Url("/big"), body_, nullptr, options), c.expected);
    EXPECT_EQ(body_.size(), c.expected.empty() ? 1000u : 0u);
  }
}

TEST_F(HttpTest, AnswersThatAreNotHttpSayTheAnswerWasInvalid) {
  const std::string many_headers = [] {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100; ++i) head += "X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    return head + "Content-Length: 2\r\n\r\nok";
  }();
  const struct {
    const char* what;
    std::string head;
  } cases[] = {
      {"another protocol", "SSH-2.0-OpenSSH_9.2p1\r\n"},
      {"no status line", "garbage\r\n\r\nmore garbage"},
      {"a status that is not a number", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello"},
      {"a length with text after it", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello"},
      {"headers over the limit", many_headers},
      {"one header line over curl's limit", "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(200000, 'h') + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpScript raw;
    raw.raw_head = c.head;
    server_.Route("/raw", raw);
    EXPECT_EQ(HttpGet(server_.Url("/raw"), body_, nullptr, {}), kInvalidAnswer);
  }
}

TEST_F(HttpTest, ARepeatedLengthThatAgreesIsAccepted) {
  HttpScript raw;
  raw.raw_head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 005\r\n\r\nhello";
  server_.Route("/raw", raw);
  EXPECT_EQ(HttpGet(server_.Url("/raw"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, "hello");
}

#ifdef CVN_TEST_SEAMS
class HttpsTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    testing::SetHttpExtraCaFile(cvn::fixtures::MakeTestCertificates().ca_pem.string());
  }
  void TearDown() override { testing::SetHttpExtraCaFile(""); }
  HttpTestServer tls_{HttpTestServer::Transport::kTls};
};

TEST_F(HttpsTest, VerifiedTlsDownload) {
  tls_.Route("/secure", Body("over tls"));
  EXPECT_EQ(HttpGet(tls_.Url("/secure"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, "over tls");
}

TEST_F(HttpsTest, UntrustedOrMismatchedCertificatesAreRefused) {
  tls_.Route("/secure", Body("over tls"));
  HttpTestServer wrong_name(HttpTestServer::Transport::kTlsWrongName);
  wrong_name.Route("/secure", Body("over tls"));
  // Not a network fault: the server answered, its certificate was refused.
  const std::string untrusted = "The server's certificate could not be verified, so the connection was not trusted.";
  EXPECT_EQ(HttpGet(wrong_name.Url("/secure"), body_, nullptr, {}), untrusted) << "the certificate names another host";
  EXPECT_TRUE(wrong_name.requests().empty());
  testing::SetHttpExtraCaFile("");
  EXPECT_EQ(HttpGet(tls_.Url("/secure"), body_, nullptr, {}), untrusted) << "the test CA is not trusted";
  EXPECT_EQ(body_, "");
}

TEST_F(HttpsTest, HttpsToHttpRedirectIsRefused) {
  server_.Route("/plain", Body("downgraded"));
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    tls_.Redirect("/down", status, server_.Url("/plain"));
    EXPECT_EQ(HttpGet(tls_.Url("/down"), body_, nullptr, {}),
              "The server redirected the download (" + std::to_string(status) + ") to " + server_.Url("/plain") +
                  ", which is refused: a secure download is never continued without encryption.");
    EXPECT_EQ(body_, "");
  }
  tls_.Redirect("/down", 302, server_.Url("/plain"));
  tls_.Route("/final", Body("still secure"));
  tls_.Redirect("/up", 307, "/final");
  server_.Redirect("/upgrade", 301, tls_.Url("/final"));
  EXPECT_EQ(HttpGet(tls_.Url("/down"), body_, nullptr, {}),
            "The server redirected the download (302) to " + server_.Url("/plain") +
                ", which is refused: a secure download is never continued without encryption.");
  EXPECT_TRUE(server_.requests().empty()) << "the http address was never asked";
  EXPECT_EQ(HttpGet(tls_.Url("/up"), body_, nullptr, {}), "");
  EXPECT_EQ(body_, "still secure");
  EXPECT_EQ(HttpGet(server_.Url("/upgrade"), body_, nullptr, {}), "") << "http to https is followed";
  EXPECT_EQ(body_, "still secure");
}
#endif

// ---- DownloadFile -------------------------------------------------------------------------

class DownloadTest : public HttpTest {
 protected:
  std::string In(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) { return cvn::fixtures::ReadFile(path); }
  cvn::fixtures::TempDir temp_{"qlx-download"};
  const fs::path dir_ = temp_.path();
};

TEST_F(DownloadTest, WritesTheWholeBodyOverTheTarget) {
  server_.Route("/pkg", Body(HttpPatternBytes(0, 200000)));
  const std::string target = In("pak\xC3\xA9t \xE2\x82\xAC.zip");
  std::ofstream(target) << "old";
  Task task;
  EXPECT_EQ(DownloadFile(&task, server_.Url("/pkg"), target, {}), "");
  EXPECT_EQ(Read(target), HttpPatternBytes(0, 200000));
  EXPECT_FALSE(fs::exists(target + ".part"));
  EXPECT_EQ(task.done.load(), 200000);
}

TEST_F(DownloadTest, TheKeptBodyIsTheFilesContent) {
  server_.Route("/pkg", Body(HttpPatternBytes(0, 1500000)));
  const std::string target = In("pkg.zip");
  std::string body = "stale";
  std::string seen_alongside;
  EXPECT_EQ(DownloadFileKeepingBody(nullptr, server_.Url("/pkg"), target, {}, body,
                                    [&](std::string_view bytes) { seen_alongside = bytes; }),
            "");
  EXPECT_EQ(body, HttpPatternBytes(0, 1500000));
  EXPECT_EQ(Read(target), body);
  EXPECT_EQ(seen_alongside, body) << "the work beside the writing saw the whole body and had ended";

  body = "stale";
  EXPECT_EQ(DownloadFileKeepingBody(nullptr, server_.Url("/missing"), target, {}, body), "The server answered 404.");
  EXPECT_EQ(body, "");
  const std::string nowhere = In("no/such/folder/pkg.zip");
  EXPECT_EQ(DownloadFileKeepingBody(nullptr, server_.Url("/pkg"), nowhere, {}, body),
            "Cannot write " + nowhere + " (No such file or directory).");
  EXPECT_EQ(body, "") << "a body that could not be stored is not handed on";
}

TEST_F(DownloadTest, FailuresLeaveTheTargetAlone) {
  HttpScript stall = Body(std::string(4000, 'z'));
  stall.stall_after = 1000;
  server_.Route("/stall", stall);
  server_.Route("/pkg", Body("new"));
  const std::string target = In("pkg.zip");
  std::ofstream(target) << "old";
  HttpOptions options;
  options.receive_timeout_ms = 300;
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/stall"), target, options), "The download was interrupted.");
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/missing"), target, {}), "The server answered 404.");
  EXPECT_EQ(Read(target), "old");
  EXPECT_FALSE(fs::exists(target + ".part"));

  const std::string nowhere = In("no/such/folder/pkg.zip");
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/pkg"), nowhere, {}),
            "Cannot write " + nowhere + " (No such file or directory).");
  EXPECT_FALSE(fs::exists(In("no")));

  fs::create_directories(In("busy/inner"));  // a folder that a file cannot replace
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/pkg"), In("busy"), {}),
            "Cannot write " + In("busy") + " (Is a directory).");
  EXPECT_FALSE(fs::exists(In("busy.part")));
}

// Whatever stands at "<target>.part" is replaced by a new file, never written through: a link
// there used to be followed, and the file it named, outside the folder, overwritten; a FIFO
// there held the download in its open for ever.
TEST_F(DownloadTest, ThePartialFileIsNewWhateverStoodAtItsName) {
  server_.Route("/pkg", Body("new"));
  const cvn::fixtures::TempDir elsewhere{"qlx-download-elsewhere"};
  const fs::path outside = elsewhere.path() / "outside.txt";
  const fs::path nowhere = elsewhere.path() / "made_through_a_link.txt";
  const std::string target = In("pkg.zip");
  const std::string partial = target + ".part";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"an earlier partial file", [&] { std::ofstream(partial) << "earlier, longer bytes"; }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(outside, partial); }},
      {"a link to nothing", [&] { fs::create_symlink(nowhere, partial); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(partial.c_str(), 0644), 0); }},
      {"an empty folder", [&] { fs::create_directory(partial); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(outside, std::ios::trunc) << "the user's file";
    std::ofstream(target, std::ios::trunc) << "old";
    c.make();
    auto stored = std::async(std::launch::async, [&] { return DownloadFile(nullptr, server_.Url("/pkg"), target, {}); });
    if (stored.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the download waits in the partial file's open";
      const int reader = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
      stored.wait();
      if (reader >= 0) ::close(reader);
    }
    EXPECT_EQ(stored.get(), "");
    EXPECT_EQ(Read(target), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    EXPECT_EQ(Read(outside.string()), "the user's file");
    EXPECT_FALSE(fs::exists(nowhere));
  }

  // A folder with something in it is not the download's to remove.
  fs::create_directories(fs::path(partial) / "kept");
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/pkg"), target, {}), "Cannot write " + target + " (File exists).");
  EXPECT_TRUE(fs::is_directory(fs::path(partial) / "kept"));
}

// A write that fails while the body is stored (a file-size limit here, a full disk for a user)
// ends the download with its own sentence naming the cause, after pieces of the body were
// written: the target keeps its content, no partial file stays, no body is handed on.
TEST_F(DownloadTest, AWriteThatFailsNamesItsCauseAndLeavesTheTarget) {
  server_.Route("/pkg", Body(HttpPatternBytes(0, 3 << 20)));
  const std::string target = In("pkg.zip");
  std::ofstream(target) << "old";
  std::string body = "stale";
  std::string result;
  {
    cvn::fixtures::FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.applied());
    result = DownloadFileKeepingBody(nullptr, server_.Url("/pkg"), target, {}, body);
  }
  EXPECT_EQ(result, "Cannot write " + target + " (File too large).");
  EXPECT_EQ(Read(target), "old");
  EXPECT_FALSE(fs::exists(target + ".part"));
  EXPECT_EQ(body, "");
  EXPECT_EQ(DownloadFile(nullptr, server_.Url("/pkg"), target, {}), "") << "without the limit it is stored";
  EXPECT_EQ(Read(target), HttpPatternBytes(0, 3 << 20));
}

}  // namespace
}  // namespace qlx
