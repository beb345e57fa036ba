// What the downloads read from addresses and answers, apart from the transfer itself, and the
// sentences a download ends with. The toolkit's own: the public calls are in qlx/http.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlx::http {

inline constexpr const char* kHeadersInvalid = "The request headers are not valid.";
inline constexpr const char* kNotAnAddress = "Not a valid web address.";
inline constexpr const char* kNotWeb = "Only web addresses can be downloaded.";
inline constexpr const char* kCannotStart = "Could not start the download.";
inline constexpr const char* kUnreachable =
    "Could not reach the server. Check your internet connection and try again.";
inline constexpr const char* kCancelled = "Cancelled.";
inline constexpr const char* kTooSlow = "The server took too long to answer.";
inline constexpr const char* kTimeLimitReached = "The download's time limit was reached before it finished.";
inline constexpr const char* kTooLarge = "The server sent more data than expected.";
inline constexpr const char* kInterrupted = "The download was interrupted.";
inline constexpr const char* kNoAnswer = "The server did not answer.";
inline constexpr const char* kInvalidAnswer = "The server's answer was not valid.";
inline constexpr const char* kNoMemory = "There is not enough memory for the download.";
inline constexpr const char* kUntrustedCertificate =
    "The server's certificate could not be verified, so the connection was not trusted.";

std::string ServerAnswered(long status);

struct CheckedUrl {
  std::string error;  // empty when the address can be fetched
  std::string url;    // without credentials
  bool https = false;
};

// Splits and checks an address; `base`, when given, resolves a relative one (a redirect).
CheckedUrl CheckUrl(std::string_view address, const std::string* base);

bool IsRedirectStatus(long status);

// Why a redirect from `from` to `to` (checked against `from`) is not followed; empty when it is.
std::string RedirectRefusal(const CheckedUrl& from, const CheckedUrl& to);
// "The server redirected the download (302) to <where>, which is refused: <why>." The address
// is shown without credentials, cut when long, control characters replaced.
std::string RedirectRefused(long status, std::string_view where, std::string_view why);

// A Content-Length is digits alone, without leading zeros; curl would take a sign or trailing
// text. None when the value is anything else or too long for a length.
std::optional<std::string_view> ContentLengthDigits(std::string_view value);

// Digits alone, but too many for any length this system holds (more than 18).
bool IsOverlongLength(std::string_view value);
// "The server announced a download of <n> bytes, more than the <max> bytes it may have." for a
// Content-Length over the download's limit; one too large for a number says so without it.
std::string AnnouncedTooLarge(std::string_view announced, std::int64_t max_bytes);

// One line of an answer's header block, as the transfer acts on it.
enum class HeaderLineKind {
  kStatusLine,     // "HTTP/...": a new block starts (an interim answer's, or the real one's)
  kEnd,            // the blank line that ends the block
  kContentLength,  // `value` is the field's text after the colon
  kLocation,       // `value` is the target, without the blanks around it
  kOther,
};

struct HeaderLine {
  HeaderLineKind kind = HeaderLineKind::kOther;
  std::string_view value;
};

HeaderLine ParseHeaderLine(std::string_view line);

bool IsHeaderNameCharacter(char c);
bool HasLineBreak(std::string_view text);

}  // namespace qlx::http
