#pragma once
// The link opener: hands a URL the link scope admits to the system's handler.
//
//   link_open  {url, with?: a program}  -> null once the handler has been started

#include <string_view>

#include "bridge/authority.hpp"
#include "service.hpp"

namespace corvane {

class LinkOpenerService final : public Service {
 public:
  explicit LinkOpenerService(const Authority& authority);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  const Authority& authority_;
};

}  // namespace corvane
