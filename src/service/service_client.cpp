/*
 * Fetches the server's current notice and turns its message into text fit for display. A fetch
 * parses the answer, takes the notice's id and compares it with the id kept from the last notice
 * handed on, so a repeated notice yields nothing. That kept id is plain shared state without a
 * lock, which is why fetches must not overlap.
 */
#include "service/service_client.h"

#include "base/config.h"
#include "base/failure_log.h"
#include "util/json_nesting.h"
#include "util/utf8.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace quorvane {

std::string settle_server_url(const std::optional<std::string>& env_value) {
  return env_value ? *env_value : std::string(DEFAULT_SERVER_URL);
}

ServiceClient::ServiceClient(std::string server_url, const NetSettings& net)
    : server_url(std::move(server_url)),
      session_(
          SessionOptions{{}, NOTICE_TIMEOUT, net.ca_file, JSON_BODY_LIMIT, NOTICE_REQUEST_LIMIT}) {}

// An id with a value: a missing member and null are both absent.
std::optional<Json> notice_id(const Json& notice) {
  auto it = notice.find("id");
  if (it == notice.end() || it->is_null())
    return std::nullopt;
  return *it;
}

bool same_notice_id(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b)
    return !a && !b;
  // ordered_json compares object members in sequence; nlohmann::json keeps them sorted by key, so
  // the conversion makes their order irrelevant.
  return nlohmann::json(*a) == nlohmann::json(*b);
}

std::optional<Json> parse_notice_answer(std::string_view body) {
  check_json_nesting(body);  // the notice and its id are copied, compared and dumped
  Json answer = Json::parse(body);
  if (!answer.is_object())
    throw std::runtime_error("the answer is not a JSON object");
  auto data = answer.find("data");
  // Absent, null, false, zero and empty all mean "no notice now".
  if (data == answer.end() || !config_conv::truth(*data))
    return std::nullopt;
  if (!data->is_object())
    throw std::runtime_error("\"data\" is not a JSON object");
  return std::move(*data);
}

namespace {

// `s` as a notice may show it: see notice_message.
std::string shown_notice_text(std::string_view s) {
  std::string out;
  std::size_t chars = 0;
  while (!s.empty()) {
    const auto cp = utf8::decode_first(s);
    // A byte that does not decode becomes one U+FFFD and is skipped alone, so the loop still
    // advances and the output stays valid UTF-8.
    const char32_t c = cp ? cp->value : U'\uFFFD';
    std::string_view piece = cp ? s.substr(0, cp->length) : "\xEF\xBF\xBD";
    s.remove_prefix(cp ? cp->length : 1);
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      piece = " ";
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2066 && c <= 0x2069))
      continue;
    // Checked only when another visible character arrives: exactly 500 characters stay whole,
    // while 501 give the first 500 plus the ellipsis. Removed control characters do not count.
    if (chars == NOTICE_MESSAGE_LIMIT) {
      out += "\u2026";
      break;
    }
    out += piece;
    ++chars;
  }
  return out;
}

}  // namespace

std::string notice_message(const Json& notice) {
  if (!notice.is_object())
    return {};
  auto it = notice.find("message");
  if (it == notice.end() || it->is_null())
    return {};
  return shown_notice_text(it->is_string() ? it->get<std::string>() : it->dump());
}

std::optional<Json> ServiceClient::fetch_notice() {
  try {
    const HttpResponse r = session_.get(server_url + "/notice");
    // No failure is noted here, so a 503 does not by itself count as a failed poll.
    if (r.status != 200)
      return std::nullopt;
    std::optional<Json> notice = parse_notice_answer(r.body);
    if (!notice)
      return std::nullopt;
    std::optional<Json> id = notice_id(*notice);
    if (same_notice_id(id, last_notice_id_))
      return std::nullopt;
    // Reached only after the answer parsed, so a failed fetch keeps the old id and a later poll
    // can still deliver the notice. Once stored, the same notice is not returned again, even if
    // the caller loses it.
    last_notice_id_ = std::move(id);
    return notice;
  } catch (const std::exception& e) {
    note_failure(e.what());  // the record carries no trace either way
    spdlog::debug("Notice: fetch failed: {}", e.what());
  }
  return std::nullopt;
}

}  // namespace quorvane
