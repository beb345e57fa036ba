#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

class Task;

struct HttpHeader {
  std::string name;   // ASCII letters, digits, '_' and '-'
  std::string value;  // no NUL, CR or LF
};

// Bounds that hold when a caller sets none: the body is held in memory, and an endless or
// dripping answer must end.
inline constexpr std::int32_t kDefaultHttpTotalTimeoutMs = 60 * 60 * 1000;
inline constexpr std::int64_t kDefaultHttpMaxBytes = std::int64_t(1) << 30;

struct HttpOptions {
  std::vector<HttpHeader> headers;
  std::string user_agent = "QLX-Launcher/1.1";
  std::int32_t connect_timeout_ms = 15000;  // resolving and connecting
  // Sending, and each wait for response data; a wait ends only when at least 1 KiB or the
  // end of the headers or body arrived, so a server that drips bytes times out as well.
  std::int32_t receive_timeout_ms = 30000;
  // The whole call: connecting, the request, the headers and the body, redirects included.
  std::int32_t total_timeout_ms = kDefaultHttpTotalTimeoutMs;  // <= 0: no limit
  std::int64_t max_bytes = kDefaultHttpMaxBytes;               // largest body; <= 0: no limit
  std::int64_t expected_bytes = 0;                             // > 0: the progress total
};

// Blocking GET of the whole body into `body` (emptied first). Empty on status 200 with the
// body complete, else a sentence for the user; nothing is thrown, a failed allocation
// included. An announced body within max_bytes is reserved in one step. With a task: answers
// its cancel flag and publishes byte progress in its done/total. TLS peers and host names
// are always verified; redirects are followed, except from https to http.
std::string HttpGet(std::string_view url, std::string& body, Task* task, const HttpOptions& options);

// HttpGet into memory; once the whole body is there, it is written to "<target>.part", which
// then replaces the target. The target's folder must exist. On failure no file is created or
// changed.
std::string DownloadFile(Task* task, std::string_view url, std::string_view utf8_target,
                         const HttpOptions& options);

// DownloadFile that hands the body back as well (emptied on failure): a caller that checks or
// unpacks what it downloaded works on these bytes, the file's own, instead of reading the
// file again. `while_storing`, when given, runs on a thread of its own over the complete body
// while it is written (a digest, say); it only reads the body and has ended on return, also
// when the download or the writing failed after the body arrived.
std::string DownloadFileKeepingBody(Task* task, std::string_view url, std::string_view utf8_target,
                                    const HttpOptions& options, std::string& body,
                                    const std::function<void(std::string_view)>& while_storing = {});

// Sets up the HTTP library and ignores SIGPIPE. HttpGet does this on first use; a program
// calls it early, before other threads start.
void InitHttp();

// The user agent and every header can be sent as they are (no line breaks, clean names).
bool RequestHeadersAreValid(const HttpOptions& options);

#ifdef CVN_TEST_SEAMS
namespace testing {
// Trusts the certificates in this PEM file instead of the system's (empty: the system's
// again). Verification itself stays on.
void SetHttpExtraCaFile(std::string pem_path);
}  // namespace testing
#endif

}  // namespace qlx
