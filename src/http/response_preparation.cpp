/*
 * Turns a handler's response into what goes on the wire. prepareResponse gathers the status and
 * headers and, for a 200 file response, settles conditional and range requests into 304, 206 or
 * 416 with the file slice to send. appendResponseHead then writes the status line and header block
 * from that value. httpDate and parseHttpDate write and read the HTTP date format in UTC.
 */
#include "http/response_preparation.h"

#include <boost/beast/http/status.hpp>
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace atelier {
namespace {

// Indexed by tm_wday and tm_mon, so both lists must start with Sunday and January.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct ByteRange {
  uint64_t first;
  uint64_t length;
};

enum class RangeResult { none, satisfiable, unsatisfiable };

// The whole text must be digits: "", "12a" and a sign all give nullopt.
std::optional<uint64_t> parseNumber(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else is ignored.
RangeResult parseRange(const std::string& header, uint64_t size, ByteRange& range) {
  // none means the header is ignored and the whole file goes out; unsatisfiable means 416. With
  // size 1000, "bytes=-300" gives first 700 and length 300. "bytes=900-2000" clamps to 900-999,
  // length 100. "bytes=1000-" is unsatisfiable.
  std::string_view text = header;
  if (!text.starts_with("bytes=")) return RangeResult::none;
  text.remove_prefix(6);
  // Several ranges are not split up; the whole file goes out instead.
  if (text.find(',') != std::string_view::npos) return RangeResult::none;
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return RangeResult::none;
  auto firstText = text.substr(0, dash);
  auto lastText = text.substr(dash + 1);
  if (firstText.empty()) {
    auto suffix = parseNumber(lastText);
    if (!suffix) return RangeResult::none;
    if (*suffix == 0 || size == 0) return RangeResult::unsatisfiable;
    auto length = std::min(*suffix, size);
    range = {size - length, length};
    return RangeResult::satisfiable;
  }
  auto first = parseNumber(firstText);
  if (!first) return RangeResult::none;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto parsed = parseNumber(lastText);
    // An end before the start makes the header invalid, so it is ignored rather than answered with
    // 416.
    if (!parsed || *parsed < *first) return RangeResult::none;
    last = std::min(*parsed, last);
  }
  // Checked after the end is settled, so for size 0 every start is unsatisfiable here, and last -
  // first never goes below zero.
  if (*first >= size) return RangeResult::unsatisfiable;
  range = {*first, last - *first + 1};
  return RangeResult::satisfiable;
}

// If-None-Match takes precedence over If-Modified-Since; its value matches when the file's tag
// text appears anywhere in it. A date that does not parse (-1) never counts; otherwise a file
// whose whole seconds are at or before that date is unchanged.
bool notModified(const HttpRequest& request, const OpenFile& file) {
  if (auto match = request.header("If-None-Match")) {
    return *match == "*" || match->find(file.etag()) != std::string::npos;
  }
  if (auto since = request.header("If-Modified-Since")) {
    time_t time = parseHttpDate(*since);
    return time >= 0 && file.modified.tv_sec <= time;
  }
  return false;
}

// Fields the server writes itself from keepAlive and contentLength, matched case-insensitively and
// at full length.
bool isFraming(std::string_view name) {
  for (std::string_view field : {"Content-Length", "Transfer-Encoding", "Connection"}) {
    if (name.size() == field.size() && ::strncasecmp(name.data(), field.data(), field.size()) == 0) return true;
  }
  return false;
}

void appendSafe(std::string& out, std::string_view text) {
  auto start = out.size();
  out.append(text);
  for (auto i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// 24 chars hold the 20 digits of the largest uint64_t.
void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

void appendResponseHead(std::string& out, const PreparedResponse& prepared, bool keepAlive, bool http10Client,
                        int64_t contentLength) {
  out.append("HTTP/1.1 ");
  appendNumber(out, prepared.status);
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(prepared.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& [name, value] : prepared.headers) {
    if (isFraming(name)) continue;
    appendSafe(out, name);
    out.append(": ");
    appendSafe(out, value);
    out.append("\r\n");
  }
  out.append("Server: Atelier\r\n");
  // An HTTP/1.1 connection stays open unless told otherwise; an HTTP/1.0 one closes unless told
  // otherwise.
  if (!keepAlive) {
    out.append("Connection: close\r\n");
  } else if (http10Client) {
    out.append("Connection: keep-alive\r\n");
  }
  if (contentLength >= 0) {
    out.append("Content-Length: ");
    appendNumber(out, static_cast<uint64_t>(contentLength));
    out.append("\r\n");
  }
  out.append("\r\n");
}

std::string httpDate(time_t time) {
  struct tm parts {};
  gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The weekday is read but not checked. "Sun, 06 Nov 1994 08:49:37 GMT" gives tm_mday 6, tm_mon 10
// for "Nov" and tm_year 94, and timegm reads the fields as UTC.
time_t parseHttpDate(const std::string& text) {
  char day[4] = {}, month[4] = {};
  struct tm parts {};
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &parts.tm_mday, month, &parts.tm_year,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 7) {
    return -1;
  }
  parts.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(month, kMonths[i]) == 0) parts.tm_mon = i;
  }
  if (parts.tm_mon < 0) return -1;
  parts.tm_year -= 1900;
  return timegm(&parts);
}

PreparedResponse prepareResponse(const HttpRequest& request, const HttpResponse& response) {
  PreparedResponse prepared;
  prepared.status = response.statusCode();
  prepared.headers.reserve(response.headers().size() + 6);
  // A Content-Type among the added headers takes the place of the response's own.
  if (!response.contentType().empty() && !response.header("Content-Type")) {
    prepared.headers.emplace_back("Content-Type", response.contentType());
  }
  if (auto age = response.cacheMaxAge()) {
    // Age 0 becomes "no-cache", which makes clients revalidate each time; any other age becomes
    // "max-age=N".
    prepared.headers.emplace_back("Cache-Control", *age == 0 ? "no-cache" : "max-age=" + std::to_string(*age));
  }
  for (const auto& header : response.headers()) prepared.headers.push_back(header);

  const auto& file = response.openFile();
  if (!file) {
    prepared.bytes = response.bytes();
    return prepared;
  }
  prepared.file = file;
  prepared.fileLength = file->size;
  // ETag, Last-Modified, conditions and ranges apply only to a 200 file response; other statuses
  // send the whole file as it is.
  if (prepared.status != 200) return prepared;

  prepared.headers.emplace_back("ETag", file->etag());
  prepared.headers.emplace_back("Last-Modified", httpDate(file->modified.tv_sec));
  prepared.headers.emplace_back("Accept-Ranges", "bytes");
  // Checked before Range, so an unchanged file gets 304 even when a range was asked for. The
  // validators stay, but the body goes.
  if (notModified(request, *file)) {
    prepared.status = 304;
    prepared.file.reset();
    prepared.fileLength = 0;
    return prepared;
  }
  if (auto rangeHeader = request.header("Range")) {
    ByteRange range{};
    switch (parseRange(*rangeHeader, file->size, range)) {
      case RangeResult::satisfiable:
        prepared.status = 206;
        prepared.fileOffset = range.first;
        prepared.fileLength = range.length;
        // The end is inclusive: first 900 and length 100 of a 1000-byte file give "bytes
        // 900-999/1000".
        prepared.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                           std::to_string(range.first + range.length - 1) + "/" +
                                                           std::to_string(file->size));
        break;
      case RangeResult::unsatisfiable:
        prepared.status = 416;
        prepared.file.reset();
        prepared.fileLength = 0;
        prepared.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
        break;
      case RangeResult::none:
        break;
    }
  }
  return prepared;
}

}  // namespace atelier
