/*
 * Maps the five HTTP commands onto HttpClient. http_request decodes the page's record, checks its
 * URL with the Authority and registers it; the others read the rid argument and forward it. Send
 * and read results arrive later on the client's worker thread, so each reply function is copied
 * into its callback. The same Authority check serves as the client's redirect policy.
 */
#include "services/http_service.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace corvane {
namespace {

// Accepts only non-empty HTTP tokens, made of letters, digits and the listed marks, as methods and
// header names must be; a space, colon or control byte fails.
bool is_token(std::string_view text) {
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kTokenMarks.find(c) != std::string_view::npos;
  });
}

// The explicit length 3 keeps the NUL in the set, since a plain literal would end before it; any
// CR, LF or NUL refuses the value.
bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Each entry must be a two-element array of strings, and get<std::string> throws on other types;
// the first bad entry fails the whole list.
HeaderList decode_headers(const nlohmann::json& list) {
  HeaderList headers;
  for (const auto& pair : list) {
    if (!pair.is_array() || pair.size() != 2) throw std::invalid_argument("a header is not a pair");
    auto name = pair[0].get<std::string>();
    auto value = pair[1].get<std::string>();
    if (!is_token(name) || !is_header_value(value)) {
      throw std::invalid_argument("invalid header " + nlohmann::json(name).dump());
    }
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

// Each entry is one byte from 0 to 255: [72, 105] gives the two bytes of "Hi", while 256 or -1
// throws.
Bytes decode_body(const nlohmann::json& list) {
  Bytes body;
  body.reserve(list.size());
  for (const auto& value : list) {
    const auto byte = value.get<int>();
    if (!value.is_number_integer() || byte < 0 || byte > 255) {
      throw std::invalid_argument("a body byte is out of range");
    }
    body.push_back(static_cast<std::uint8_t>(byte));
  }
  return body;
}

// Missing and null both mean unset; 0 is kept as a real value, and a negative number throws.
std::optional<long> optional_count(const nlohmann::json& record, const char* field) {
  const auto found = record.find(field);
  if (found == record.end() || found->is_null()) return std::nullopt;
  const auto value = found->get<long>();
  if (value < 0) throw std::invalid_argument(std::string(field) + " must not be negative");
  return value;
}

std::uint64_t id_of(const CommandCall& call) { return call.args.at("rid").get<std::uint64_t>(); }

// A browser reads the bytes of a status text and of header fields as Latin-1, one character per
// byte, whatever they are; the page gets the same characters.
std::string from_latin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // A byte at or above 0x80 becomes its two-byte UTF-8 form: 0xE9 gives 0xC0|3 = 0xC3, then
  // 0x80|0x29 = 0xA9.
  for (const unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// rid carries the body id for the page's later http_read_body; the URL is passed as is, without
// from_latin1.
nlohmann::json head_record(const ResponseHead& head) {
  auto headers = nlohmann::json::array();
  for (const auto& [name, value] : head.headers) {
    headers.push_back({from_latin1(name), from_latin1(value)});
  }
  return {{"status", head.status},
          {"statusText", from_latin1(head.status_text)},
          {"url", head.url},
          {"headers", std::move(headers)},
          {"rid", head.body_id}};
}

}  // namespace

HttpRequest decode_http_request(const CommandCall& call) {
  nlohmann::json record = call.args;
  // The raw form replaces the args record entirely, and a JSON parse error propagates to the
  // caller.
  if (call.raw) {
    const auto found = call.values.find("request");
    if (found == call.values.end()) throw std::invalid_argument("missing value request");
    record = nlohmann::json::parse(found->second);
  }
  if (!record.is_object()) throw std::invalid_argument("the request is not a record");
  // The host keeps its own proxy and certificate handling; the page never sets these.
  if (record.contains("proxy") || record.contains("danger")) {
    throw std::invalid_argument("proxy and certificate settings are not supported");
  }

  HttpRequest request;
  request.method = record.value("method", std::string("GET"));
  if (!is_token(request.method)) throw std::invalid_argument("invalid method");
  request.url = record.at("url").get<std::string>();
  if (const auto headers = record.find("headers"); headers != record.end() && !headers->is_null()) {
    request.headers = decode_headers(*headers);
  }
  // A raw body wins over any body field in the record.
  if (call.raw) {
    request.body = *call.raw;
  } else if (const auto body = record.find("body"); body != record.end() && !body->is_null()) {
    request.body = decode_body(*body);
  }
  request.max_redirections = optional_count(record, "maxRedirections");
  request.connect_timeout_ms = optional_count(record, "connectTimeout");
  return request;
}

HttpService::HttpService(const Authority& authority)
    : authority_(authority),
      client_([&authority](const std::string& url) -> std::variant<std::string, HttpFailure> {
        auto check = authority.check_http_url(url);
        if (check.kind == HttpUrlCheck::Kind::Network) return std::move(check.text);
        return HttpFailure{check.kind == HttpUrlCheck::Kind::Refused
                               ? std::move(check.text)
                               : "url not allowed on the configured scope: " + url};
      }) {}

bool HttpService::answers(std::string_view command) const {
  constexpr std::array kCommands = {"http_request", "http_send", "http_read_body", "http_cancel",
                                    "http_cancel_body"};
  return std::ranges::find(kCommands, command) != kCommands.end();
}

void HttpService::handle(const CommandCall& call, const ReplyFn& reply) {
  if (call.command == "http_request") return request(call, reply);
  // at() throws when rid is missing, which is why http_request, which carries no rid, is
  // dispatched first.
  const auto id = id_of(call);
  if (call.command == "http_send") {
    client_.send(id, [reply](HeadResult result) {
      if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        return reply(CommandReply::failure(failure->text));
      }
      reply(CommandReply::json(head_record(std::get<ResponseHead>(result))));
    });
  } else if (call.command == "http_read_body") {
    client_.read_body(id, [reply](PieceResult result) {
      if (auto* piece = std::get_if<Bytes>(&result))
        return reply(CommandReply::raw_bytes(std::move(*piece)));
      reply(CommandReply::failure(std::get<HttpFailure>(result).text));
    });
  } else {
    // Replies null at once; a send or read still waiting fails through its own callback.
    call.command == "http_cancel" ? client_.cancel(id) : client_.cancel_body(id);
    reply(CommandReply::json(nullptr));
  }
}

void HttpService::request(const CommandCall& call, const ReplyFn& reply) {
  auto request = decode_http_request(call);
  const auto check = authority_.check_http_url(request.url);
  // Unlike the redirect policy, any kind but Refused is admitted here, and the check's text
  // replaces the URL.
  if (check.kind == HttpUrlCheck::Kind::Refused) return reply(CommandReply::failure(check.text));
  request.url = check.text;
  reply(CommandReply::json(client_.create(std::move(request))));
}

}  // namespace corvane
