#pragma once
// The stream a scheme answer's body is read from.

#include <gio/gio.h>

#include <cstddef>

namespace corvane::shell::gtk {

// The engine reads a body in pieces of 8 KiB and sends each to the web process in a message of
// its own; a message over 4 KiB gets a shared memory region of its own (created, mapped,
// unmapped), which cost 130 us a piece here, more than all else. A piece that leaves room for
// the message's own fields goes inline (4,000 bytes did, 4,040 no longer did).
constexpr std::size_t kAnswerPieceBytes = 3968;

// Reads `bytes` (taking the reference) in pieces of at most kAnswerPieceBytes.
GInputStream* answer_stream_new(GBytes* bytes);

}  // namespace corvane::shell::gtk
