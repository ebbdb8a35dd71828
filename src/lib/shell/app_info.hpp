#pragma once
// The shell's application queries: the program's name, version and identifier and the rest of
// that group, answered from the program's identity.

#include <string_view>

#include "command.hpp"
#include "config/app_config.hpp"
#include "service.hpp"

namespace corvane::shell {

class AppInfoService final : public Service {
 public:
  explicit AppInfoService(config::Identity identity);

  bool answers(std::string_view command) const override;
  void handle(const CommandCall& call, const ReplyFn& reply) override;

 private:
  config::Identity identity_;
};

}  // namespace corvane::shell
