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

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string_view TrimHeaderValue(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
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

std::optional<std::string_view> ContentLengthDigits(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  const std::size_t last = value.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view digits = value.substr(first, last - first + 1);
  if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
}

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
