#pragma once
// Small helpers for GLib's reference-counted objects and the main loop.

#include <glib-object.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "command.hpp"

namespace corvane::shell::gtk {

// Owns one reference of a GObject.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : object_(adopted) {}
  static Ref retain(T* object) {
    return Ref(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  Ref(const Ref& other)
      : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Runs `task` on the main loop, from any thread.
void on_main_loop(std::function<void()> task);

// The answer to one page call, which a service may give from any thread. `deliver` runs once, on
// the main loop: a second answer is dropped, and a call left unanswered fails when its last
// ReplyFn goes. `deliver` and what it holds are released on the main loop, as WebKit's objects
// must be.
ReplyFn answer_on_main_loop(std::function<void(CommandReply)> deliver);

// "scheme://host[:port]" of a URI, or "" when it has none.
std::string origin_of(const char* uri);

// Answers a scheme request with the type among its headers; takes ownership of `headers`
// (may be null).
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const char* mime, std::string_view body, SoupMessageHeaders* headers);
// The same, handing the bytes over to the answer instead of copying them.
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const char* mime, Bytes body, SoupMessageHeaders* headers);

}  // namespace corvane::shell::gtk
