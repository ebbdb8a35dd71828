// A scheme answer's body is handed to the engine in pieces small enough to go inline in its
// messages, by its synchronous and its asynchronous read alike, and nothing is lost or added.

#include "shell/gtk/answer_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::shell::gtk {
namespace {

constexpr gsize kEngineRead = 8192;  // what the engine asks for at each read

// Byte i is i * 31 truncated to char (byte 2 is 62, byte 9 is 279 mod 256 = 23), so a piece that
// is lost, repeated or out of order changes the comparison at the end.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31);
  return body;
}

GInputStream* stream_of(const std::string& body) {
  return answer_stream_new(g_bytes_new(body.data(), body.size()));
}

TEST(AnswerStream, ReadsInPiecesOfAtMostTheInlineSize) {
  // Sizes 0, 10, exactly one piece and three pieces plus one byte cover the empty body, a short
  // one, the boundary and a trailing one-byte piece.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{10}, kAnswerPieceBytes, 3 * kAnswerPieceBytes + 1}) {
    const std::string body = body_of(size);
    GInputStream* stream = stream_of(body);
    std::string read;
    std::vector<char> buffer(kEngineRead);
    for (;;) {
      const gssize got =
          g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
      ASSERT_GE(got, 0);
      // A count of 0 is end of stream and ends the loop; a negative count has already failed the
      // assertion above.
      if (got == 0) break;
      EXPECT_LE(static_cast<std::size_t>(got), kAnswerPieceBytes);
      read.append(buffer.data(), static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(read == body) << size;
    g_object_unref(stream);
  }
}

// State shared by the chained asynchronous reads: one buffer reused by every read, the bytes
// gathered so far, and each read's count in order, including the final 0 or -1.
struct AsyncRead {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<char> buffer = std::vector<char>(kEngineRead);
  std::string read;
  std::vector<gssize> pieces;
};

void read_next(GInputStream* stream, AsyncRead* state);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<AsyncRead*>(data);
  auto* stream = G_INPUT_STREAM(source);
  // The error is not kept, so a failed read shows only as -1 in pieces.
  const gssize got = g_input_stream_read_finish(stream, result, nullptr);
  state->pieces.push_back(got);
  // End of stream or error stops the loop; otherwise the bytes are appended before the next read
  // is started, so no two reads use the shared buffer at once.
  if (got <= 0) {
    g_main_loop_quit(state->loop);
    return;
  }
  state->read.append(state->buffer.data(), static_cast<std::size_t>(got));
  read_next(stream, state);
}

void read_next(GInputStream* stream, AsyncRead* state) {
  g_input_stream_read_async(stream, state->buffer.data(), state->buffer.size(), G_PRIORITY_DEFAULT,
                            nullptr, on_read, state);
}

TEST(AnswerStream, TheEnginesAsynchronousReadGetsTheSamePieces) {
  const std::string body = body_of(2 * kAnswerPieceBytes + 5);
  GInputStream* stream = stream_of(body);
  AsyncRead state;
  read_next(stream, &state);
  g_main_loop_run(state.loop);
  EXPECT_TRUE(state.read == body);
  // For 2 * kAnswerPieceBytes + 5 bytes: two full pieces, the 5-byte remainder, then the 0 that
  // ended the loop.
  const std::vector<gssize> expected = {static_cast<gssize>(kAnswerPieceBytes),
                                        static_cast<gssize>(kAnswerPieceBytes), 5, 0};
  EXPECT_EQ(state.pieces, expected);
  g_main_loop_unref(state.loop);
  g_object_unref(stream);
}

}  // namespace
}  // namespace corvane::shell::gtk
