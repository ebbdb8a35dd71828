/*
 * Decodes one embedded file's Brotli data into a byte vector, 64 KiB of output at a time, and
 * gives nothing when no decoder can be made or the stream does not end cleanly.
 */
#include "embedded/embedded_index.hpp"

#include <brotli/decode.h>

namespace corvane {

std::optional<std::vector<std::uint8_t>> unpack(const EmbeddedFile& file) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  const std::uint8_t* next_in = file.brotli.data();
  std::size_t available_in = file.brotli.size();
  // Starting at "needs more output" makes the loop run at least once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // next_out has moved past the bytes this step wrote, so only those are appended.
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated data ends the loop with "needs more input", which fails here just like a decoding
  // error.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace corvane
