#pragma once
// Answers the web view's requests for the program's own origin from the embedded index.

#include <webkit2/webkit2.h>

#include "config/app_config.hpp"

namespace corvane::shell::gtk {

void serve_own_scheme(WebKitURISchemeRequest* request, const config::BuiltConfig& config);

}  // namespace corvane::shell::gtk
