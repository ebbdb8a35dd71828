#pragma once
// The five HTTP commands over the HTTP client.
//
//   http_request      {method, url, headers: [[name, value], ...], body?: [0-255, ...],
//                      maxRedirections?, connectTimeout? (ms)}             -> request id
//                     or raw bytes (the body) with the value `request`: that record as JSON text
//   http_send         {rid: request id}  -> {status, statusText, url, headers, rid: body id}
//   http_read_body    {rid: body id}     -> raw bytes: a piece and marker 0, or the single byte 1
//   http_cancel       {rid: request id}  -> null
//   http_cancel_body  {rid: body id}     -> null
//
// Only http_request tests a URL; the others act on ids that an admitted request gave out.

#include <string_view>

#include "bridge/authority.hpp"
#include "service.hpp"
#include "services/http_client.hpp"

namespace corvane {

// The request record of an http_request call, in either form; throws std::invalid_argument
// (or a JSON error) for a malformed one, including header names or values that would let the
// page write lines of its own into the request.
HttpRequest decode_http_request(const CommandCall& call);

class HttpService final : public Service {
 public:
  explicit HttpService(const Authority& authority);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  void request(const CommandCall& call, const ReplyFn& reply);

  const Authority& authority_;
  HttpClient client_;
};

}  // namespace corvane
