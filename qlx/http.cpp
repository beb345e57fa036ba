// The transfer of a download: one request through libcurl with our own time-outs, limits and
// redirect rules, its answer held in memory. Reading addresses and answers is in
// http_parsing.cpp, storing the body in http_store.cpp.
#include "qlx/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "qlx/http_parsing.h"
#include "qlx/task.h"

namespace qlx {

using namespace http;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;
// Less than this much data within a receive time-out is a server dripping bytes, unless the
// headers or the body ended meanwhile.
constexpr std::int64_t kProgressBytes = 1024;
// Headers of every answer of one request together, interim answers included.
constexpr std::int64_t kMaxHeaderBytes = 64 * 1024;

#ifdef CVN_TEST_SEAMS
std::mutex g_ca_lock;
std::string g_extra_ca_file;
#endif

std::string ExtraCaFile() {
#ifdef CVN_TEST_SEAMS
  std::lock_guard<std::mutex> guard(g_ca_lock);
  return g_extra_ca_file;
#else
  return {};
#endif
}

// One request: its callbacks' shared state.
struct Exchange {
  Exchange(std::string& b, Task* t, const HttpOptions& o, Clock::time_point s)
      : body(b), task(t), options(o), call_start(s) {}
  std::string& body;
  Task* task;
  const HttpOptions& options;
  // When the call began: the time limit covers all of it, redirects, connecting, the request,
  // the headers and the body.
  Clock::time_point call_start;

  long status = 0;
  bool headers_done = false;
  std::string location;
  std::int64_t content_length = -1;
  std::string announced_length;  // the Content-Length of this header block, as digits
  std::int64_t header_bytes = 0;
  Clock::time_point last_byte{};      // any data at all
  Clock::time_point last_progress{};  // kProgressBytes of data, or the end of a header block
  std::int64_t bytes_since_progress = 0;
  bool connected = false;  // the request went out
  bool reached = false;    // a connection to the server stood, if only for a moment
  std::string abort_reason;  // our own reason for ending the transfer early
};

void PublishProgress(Exchange& x) {
  if (x.task == nullptr) return;
  x.task->done.store(static_cast<std::int64_t>(x.body.size()));
  std::int64_t total = -1;
  if (x.options.expected_bytes > 0) {
    total = x.options.expected_bytes;
  } else if (x.content_length >= 0) {
    total = x.content_length;
  }
  x.task->total.store(total);
}

void NoteProgress(Exchange& x, Clock::time_point now) {
  x.last_progress = now;
  x.bytes_since_progress = 0;
}

void NoteBytes(Exchange& x, std::size_t n) {
  const Clock::time_point now = Clock::now();
  x.last_byte = now;
  x.bytes_since_progress += static_cast<std::int64_t>(n);
  if (x.bytes_since_progress >= kProgressBytes) NoteProgress(x, now);
}

// An announced body is reserved in one go (within max_bytes when there is a limit): growing by
// doubling copies it again at every step and faults in twice its size. A reservation takes
// address space, not memory: pages are taken only as the bytes arrive, and the body ends at the
// announced length, so a lying Content-Length claims nothing it does not send. A reservation
// the system refuses leaves the body to grow as it arrives.
void ReserveForAnnouncedBody(Exchange& x) {
  if (x.content_length <= 0) return;
  if (x.options.max_bytes > 0 && x.content_length > x.options.max_bytes) return;
  try {
    x.body.reserve(static_cast<std::size_t>(x.content_length));
  } catch (const std::bad_alloc&) {
    // The body then grows as it arrives, and fails there if memory stays short.
  }
}

// The same number however often it is repeated: two lengths leave no way to tell where the
// body ends.
bool TakeContentLength(Exchange& x, std::string_view value) {
  const std::optional<std::string_view> digits = ContentLengthDigits(value);
  if (!digits || (!x.announced_length.empty() && x.announced_length != *digits)) return false;
  x.announced_length = std::string(*digits);
  return true;
}

void FinishHeaderBlock(Exchange& x, CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return;  // an interim answer; the real one follows
  x.status = code;
  x.headers_done = true;
  if (code != 200) return;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) x.content_length = length;
  // A body announced beyond the limit would end at it anyway: nothing of it is fetched.
  if (x.options.max_bytes > 0 && x.content_length > x.options.max_bytes) {
    x.abort_reason = AnnouncedTooLarge(x.announced_length, x.options.max_bytes);
    return;
  }
  ReserveForAnnouncedBody(x);
}

struct HeaderContext {
  Exchange* exchange;
  CURL* easy;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<HeaderContext*>(user);
  Exchange& x = *ctx->exchange;
  const size_t n = size * count;
  NoteBytes(x, n);
  x.header_bytes += static_cast<std::int64_t>(n);
  if (x.header_bytes > kMaxHeaderBytes) {
    x.abort_reason = kInvalidAnswer;
    return 0;
  }
  const HeaderLine line = ParseHeaderLine(std::string_view(data, n));
  switch (line.kind) {
    case HeaderLineKind::kStatusLine:
      x.location.clear();
      x.announced_length.clear();
      return n;
    case HeaderLineKind::kEnd:
      NoteProgress(x, Clock::now());
      FinishHeaderBlock(x, ctx->easy);
      // Nothing of a body other than a 200's is kept, so a refused answer ends here.
      return (x.headers_done && x.status != 200) || !x.abort_reason.empty() ? 0 : n;
    case HeaderLineKind::kContentLength:
      if (TakeContentLength(x, line.value)) return n;
      x.abort_reason =
          IsOverlongLength(line.value) ? AnnouncedTooLarge(line.value, x.options.max_bytes) : kInvalidAnswer;
      return 0;
    case HeaderLineKind::kLocation:
      x.location = std::string(line.value);
      return n;
    case HeaderLineKind::kOther:
      return n;
  }
  return n;
}

std::int64_t MillisecondsSince(Clock::time_point then, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

bool TimeLimitReached(const Exchange& x, Clock::time_point now) {
  return x.options.total_timeout_ms > 0 && MillisecondsSince(x.call_start, now) > x.options.total_timeout_ms;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  Exchange& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  NoteBytes(x, n);
  if (!x.headers_done || x.status != 200) return 0;
  if (x.task != nullptr && x.task->cancel.load()) {
    x.abort_reason = kCancelled;
    return 0;
  }
  if (TimeLimitReached(x, Clock::now())) {
    x.abort_reason = kTimeLimitReached;
    return 0;
  }
  if (x.options.max_bytes > 0 && static_cast<std::int64_t>(x.body.size() + n) > x.options.max_bytes) {
    x.abort_reason = kTooLarge;
    return 0;
  }
  try {
    x.body.append(data, n);
  } catch (const std::bad_alloc&) {
    // An exception must not cross curl's C frames.
    x.abort_reason = kNoMemory;
    return 0;
  }
  PublishProgress(x);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Our own watch while curl waits: the cancel flag and the receive time-out, which curl
// has no per-wait form of. Silence is a lost server; a trickle is one too slow to wait for.
std::string WatchWhileWaiting(Exchange& x, CURL* easy, Clock::time_point now) {
  if (x.task != nullptr && x.task->cancel.load()) return kCancelled;
  if (TimeLimitReached(x, now)) return kTimeLimitReached;
  if (!x.connected) {
    curl_off_t pretransfer = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
      x.connected = true;
      if (x.last_byte == Clock::time_point{}) x.last_byte = now;
      if (x.last_progress == Clock::time_point{}) x.last_progress = now;
    }
    return {};
  }
  const std::int64_t limit = x.options.receive_timeout_ms;
  if (limit <= 0) return {};
  // The request went out, so the server was reached: it is the answer that is missing.
  if (MillisecondsSince(x.last_byte, now) > limit) return x.headers_done ? kInterrupted : kNoAnswer;
  if (MillisecondsSince(x.last_progress, now) > limit) return kTooSlow;
  return {};
}

// The server was reached but its certificate was refused: self-signed, expired, issued for
// another host or by an authority this system does not know.
bool MeansAnUntrustedCertificate(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

bool MeansAnInvalidAnswer(CURLcode code, const Exchange& x) {
  switch (code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // HTTP/0.9, an answer without a status line
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_OUT_OF_MEMORY:  // what curl reports for a header line over its limit
      return !x.headers_done;
    default:
      return false;
  }
}

// Notes whether the socket had a peer: curl reports a secure session that never started no
// differently from a host that never took the connection.
int CloseSocket(void* user, curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) static_cast<Exchange*>(user)->reached = true;
  return ::close(fd);
}

// The connection was made, then nothing came: closed without a word, or a secure session
// that was never set up within the connect time-out.
bool AcceptedButNeverAnswered(CURLcode code, const Exchange& x) {
  return code == CURLE_GOT_NOTHING || (code == CURLE_OPERATION_TIMEDOUT && x.reached);
}

// Runs the transfer; "" when it ended normally, else the sentence it failed with.
std::string Perform(CURL* easy, Exchange& x) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return kCannotStart;
  std::string watch_reason;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      watch_reason = kUnreachable;
      break;
    }
    if (running == 0) break;
    watch_reason = WatchWhileWaiting(x, easy, Clock::now());
    if (!watch_reason.empty()) break;
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
      code = msg->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  multi.reset();  // closes what is left of the connection, so `reached` is known
  if (!x.abort_reason.empty()) return x.abort_reason;
  if (x.headers_done && x.status != 200) return {};  // the status tells the rest
  if (!watch_reason.empty()) return watch_reason;
  if (!finished) return kUnreachable;
  if (code == CURLE_OK) return {};
  if (MeansAnUntrustedCertificate(code)) return kUntrustedCertificate;
  if (MeansAnInvalidAnswer(code, x)) return kInvalidAnswer;
  if (code == CURLE_OUT_OF_MEMORY) return kNoMemory;
  if (x.headers_done) return kInterrupted;
  return AcceptedButNeverAnswered(code, x) ? kNoAnswer : kUnreachable;
}

void ConfigureEasy(CURL* easy, const CheckedUrl& url, const HttpOptions& options, curl_slist* headers,
                   Exchange& x, HeaderContext& header_ctx) {
  curl_easy_setopt(easy, CURLOPT_URL, url.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, with our own rules
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(0, options.connect_timeout_ms)));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &header_ctx);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &x);
  const std::string ca = ExtraCaFile();
  if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
}

struct HopResult {
  std::string error;       // a final failure sentence
  long status = 0;
  std::string next_url;    // set when the answer is a redirect to follow
};

HopResult FetchOnce(const CheckedUrl& url, std::string& body, Task* task, const HttpOptions& options,
                    curl_slist* headers, Clock::time_point call_start) {
  HopResult hop;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return {kCannotStart, 0, {}};
  Exchange x(body, task, options, call_start);
  HeaderContext header_ctx{&x, easy.get()};
  ConfigureEasy(easy.get(), url, options, headers, x, header_ctx);
  hop.error = Perform(easy.get(), x);
  if (!hop.error.empty()) return hop;
  hop.status = x.status;
  if (x.status == 200) return hop;
  if (IsRedirectStatus(x.status) && !x.location.empty()) {
    const CheckedUrl next = CheckUrl(x.location, &url.url);
    // https to http is refused, as is any target that is not a web address.
    const std::string refusal = RedirectRefusal(url, next);
    if (refusal.empty()) {
      hop.next_url = next.url;
      return hop;
    }
    hop.error = RedirectRefused(x.status, next.error.empty() ? next.url : x.location, refusal);
    return hop;
  }
  hop.error = ServerAnswered(x.status);
  return hop;
}

}  // namespace

void InitHttp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Writes to a closed socket must fail with an error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

#ifdef CVN_TEST_SEAMS
namespace testing {
void SetHttpExtraCaFile(std::string pem_path) {
  std::lock_guard<std::mutex> guard(g_ca_lock);
  g_extra_ca_file = std::move(pem_path);
}
}  // namespace testing
#endif

bool RequestHeadersAreValid(const HttpOptions& options) {
  if (HasLineBreak(options.user_agent)) return false;
  for (const HttpHeader& h : options.headers) {
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), IsHeaderNameCharacter)) return false;
    if (HasLineBreak(h.value) || h.value.find('\0') != std::string::npos) return false;
  }
  return true;
}

namespace {

std::string FetchBody(std::string_view address, std::string& body, Task* task, const HttpOptions& options) {
  const Clock::time_point call_start = Clock::now();
  body.clear();
  if (!RequestHeadersAreValid(options)) return kHeadersInvalid;
  if (address.empty() || options.user_agent.empty()) return kNotAnAddress;
  InitHttp();
  CheckedUrl url = CheckUrl(address, nullptr);
  if (!url.error.empty()) return url.error;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const HttpHeader& h : options.headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return kCannotStart;
    headers.release();
    headers.reset(grown);
  }

  long last_status = 0;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    body.clear();
    const HopResult result = FetchOnce(url, body, task, options, headers.get(), call_start);
    if (!result.error.empty()) return result.error;
    if (result.next_url.empty()) return {};
    last_status = result.status;
    url = CheckUrl(result.next_url, nullptr);
    if (!url.error.empty()) return url.error;
  }
  // Too many redirects: the last one is what the server answered.
  body.clear();
  return ServerAnswered(last_status) + " It redirected the download more than " + std::to_string(kMaxRedirects) +
         " times.";
}

}  // namespace

std::string HttpGet(std::string_view address, std::string& body, Task* task, const HttpOptions& options) {
  try {
    std::string error = FetchBody(address, body, task, options);
    // What was received is not wanted, and memory is short.
    if (error == kNoMemory) std::string().swap(body);
    return error;
  } catch (const std::bad_alloc&) {
    std::string().swap(body);
    return kNoMemory;
  } catch (const std::exception&) {
    body.clear();
    return kCannotStart;
  }
}

}  // namespace qlx
