#pragma once
// The link opener: hands a URL the link scope admits to the system's handler.
//
//   link_open  {url, with?: a program}  -> null once the handler has been started

#include <string_view>

#include "bridge/authority.hpp"
#include "desktop.hpp"
#include "service.hpp"

namespace corvane {

class LinkOpenerService final : public Service {
 public:
  LinkOpenerService(const Authority& authority, const UriLauncher& launcher);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  const Authority& authority_;
  const UriLauncher& launcher_;
};

}  // namespace corvane
