/*
 * Decides which addresses a download may use, reads the answer's header lines and words the
 * refusals. CheckUrl has curl's URL parser split an address and put it back together; a redirect
 * target goes through it with a base, and RedirectRefusal then compares the two results.
 * ParseHeaderLine sorts the header lines, and the Content-Length text it hands on is what
 * ContentLengthDigits, IsOverlongLength and AnnouncedTooLarge work on. Nothing here keeps state
 * between calls.
 */
#include "qlx/http_parsing.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "qlx/ascii.h"
#include "qlx/utf8.h"

namespace qlx::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The part is copied before curl_free releases the string that curl allocated. A missing host or
// scheme is an error to curl and comes back as nullopt.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string_view TrimHeaderValue(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = value.find_last_not_of(" \t\r\n");
  return value.substr(first, last - first + 1);
}

}  // namespace

std::string ServerAnswered(long status) { return "The server answered " + std::to_string(status) + "."; }

CheckedUrl CheckUrl(std::string_view address, const std::string* base) {
  CheckedUrl out;
  UrlHandle url(curl_url());
  if (!url) return {kCannotStart, {}, false};
  if (base != nullptr && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return {kNotAnAddress, {}, false};
  }
  const std::string text(address);
  // CURLU_NON_SUPPORT_SCHEME lets schemes unknown to curl parse, so such an address reaches the
  // scheme test below and ends as kNotWeb rather than kNotAnAddress.
  if (address.empty() || !IsValidUtf8(address) ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {kNotAnAddress, {}, false};
  }
  const std::string scheme = LowerAscii(UrlPart(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return {kNotWeb, {}, false};
  const std::optional<std::string> host = UrlPart(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return {kNotAnAddress, {}, false};
  // Credentials in the address are not used.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
  // A fragment is meant for the client and is not sent to a server, so it goes before the address
  // is rebuilt.
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  const std::optional<std::string> full = UrlPart(url.get(), CURLUPART_URL);
  if (!full) return {kNotAnAddress, {}, false};
  out.url = *full;
  out.https = scheme == "https";
  return out;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reasons carry no full stop because RedirectRefused puts them at the end of its sentence.
// Going from http to https is allowed.
std::string RedirectRefusal(const CheckedUrl& from, const CheckedUrl& to) {
  if (to.error == kNotWeb) return "it is not a web address";
  if (!to.error.empty()) return "it is not a valid web address";
  if (from.https && !to.https) return "a secure download is never continued without encryption";
  return {};
}

std::string RedirectRefused(long status, std::string_view where, std::string_view why) {
  constexpr std::size_t kShownBytes = 200;
  // The cut moves back to the start of a UTF-8 character: if byte 200 is the second byte of one,
  // 199 bytes are shown.
  std::size_t cut = std::min(where.size(), kShownBytes);
  while (cut < where.size() && cut > 0 && (static_cast<unsigned char>(where[cut]) & 0xC0) == 0x80) --cut;
  std::string shown;
  for (char c : where.substr(0, cut)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  if (cut < where.size()) shown += "...";
  return "The server redirected the download (" + std::to_string(status) + ") to " + shown + ", which is refused: " +
         std::string(why) + ".";
}

std::optional<std::string_view> ContentLengthDigits(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  const std::size_t last = value.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view digits = value.substr(first, last - first + 1);
  // Eighteen digits stay below the 64-bit signed maximum of about 9.22e18; nineteen might not.
  // Leading zeros count here.
  if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The last digit is kept even when it is a zero: "007" gives "7" and "000" gives "0".
  return digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
}

// Leading zeros do not count here: nineteen zeros are not overlong, a 1 followed by eighteen zeros
// is.
bool IsOverlongLength(std::string_view value) {
  const std::string_view digits = TrimHeaderValue(value);
  const std::size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
  return digits.size() - significant > 18 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string AnnouncedTooLarge(std::string_view announced, std::int64_t max_bytes) {
  constexpr std::size_t kShownDigits = 40;
  const std::string_view digits = TrimHeaderValue(announced);
  const std::string shown = digits.size() > kShownDigits ? std::string(digits.substr(0, kShownDigits)) + "..."
                                                         : std::string(digits);
  const std::string limit = max_bytes > 0 ? " (at most " + std::to_string(max_bytes) + " bytes are accepted)" : "";
  return "The server announced a download of " + shown + " bytes, too large to hold" + limit + ".";
}

// The returned value is a view into `line`, so it is valid only as long as the caller's buffer.
// The status line is tested before the colon search because its reason text may hold a colon.
HeaderLine ParseHeaderLine(std::string_view line) {
  if (line.starts_with("HTTP/")) return {HeaderLineKind::kStatusLine, {}};
  if (line == "\r\n" || line == "\n") return {HeaderLineKind::kEnd, {}};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = line.substr(colon + 1);
  if (EqualsIgnoringAsciiCase(name, "content-length")) return {HeaderLineKind::kContentLength, value};
  if (EqualsIgnoringAsciiCase(name, "location")) return {HeaderLineKind::kLocation, TrimHeaderValue(value)};
  return {};
}

bool IsHeaderNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace qlx::http
