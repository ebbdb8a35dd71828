#pragma once
// The host's answer to every command from the page: the authority's grant check first, then the
// first registered service that answers the command. Services are registered in the order
// application queries (the shell's), dialogs, file system, HTTP client, link opener.

#include <memory>
#include <vector>

#include "bridge/authority.hpp"
#include "command.hpp"
#include "service.hpp"

namespace corvane {

class CommandRouter final : public CommandHandler {
 public:
  explicit CommandRouter(const Authority& authority);

  void add(std::unique_ptr<Service> service);
  void handle(CommandCall call, ReplyFn reply) override;

 private:
  const Authority& authority_;
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace corvane
