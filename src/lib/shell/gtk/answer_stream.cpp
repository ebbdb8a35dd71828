#include "shell/gtk/answer_stream.hpp"

#include <algorithm>

namespace corvane::shell::gtk {
namespace {

struct AnswerStream {
  GMemoryInputStream parent;
};

struct AnswerStreamClass {
  GMemoryInputStreamClass parent_class;
};

// G_DEFINE_TYPE's macros expand to old-style casts; the type is registered by hand instead.
GInputStreamClass* parent_class = nullptr;

// Every read, the engine's asynchronous one included, comes here: the memory stream is pollable,
// so its asynchronous read is this read done at once.
gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  return parent_class->read_fn(stream, buffer, std::min<gsize>(count, kAnswerPieceBytes),
                               cancellable, error);
}

void class_init(gpointer klass, gpointer /*data*/) {
  parent_class = static_cast<GInputStreamClass*>(g_type_class_peek_parent(klass));
  static_cast<GInputStreamClass*>(klass)->read_fn = read_piece;
}

GType answer_stream_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_MEMORY_INPUT_STREAM, "CorvaneAnswerStream", sizeof(AnswerStreamClass), class_init,
      sizeof(AnswerStream), nullptr, G_TYPE_FLAG_NONE);
  return type;
}

}  // namespace

GInputStream* answer_stream_new(GBytes* bytes) {
  auto* stream = static_cast<GInputStream*>(g_object_new(answer_stream_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace corvane::shell::gtk
