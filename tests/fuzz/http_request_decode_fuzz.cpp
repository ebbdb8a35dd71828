// Any call the page could make to http_request, in either form: a JSON record, or raw bytes with
// the record as a named value. Decoding must either give a request or throw; a request it gives
// never carries a header that could break the request's lines.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "services/http_service.hpp"

namespace {

bool breaks_lines(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  corvane::CommandCall call;
  call.command = "http_request";
  const bool raw = input.ConsumeBool();
  const auto record = input.ConsumeRandomLengthString(4096);
  if (raw) {
    call.values["request"] = record;
    const auto bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    call.raw.emplace(bytes.begin(), bytes.end());
  } else {
    call.args = nlohmann::json::parse(record, nullptr, false);
    if (call.args.is_discarded()) return 0;
  }
  try {
    const auto request = corvane::decode_http_request(call);
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || breaks_lines(name) || breaks_lines(value)) std::abort();
    }
    if (request.method.empty() || breaks_lines(request.method)) std::abort();
  } catch (const std::exception&) {
    // A malformed call is refused with the exception's text.
  }
  return 0;
}
