#include "proxy/forward/forward_target.h"

#include <utility>
#include <variant>

namespace brelvo::proxy {

std::optional<ForwardTarget> forward_target(rules::Decision& decision,
                                            const http::RequestMeta& request, bool tls) {
  using Action = rules::DecisionAction;
  if (std::holds_alternative<Action::Pass>(decision.action)) {
    std::string path = request.wire_target.empty() ? request.path : request.wire_target;
    return ForwardTarget{request.host, std::move(path), request.port, tls};
  }
  if (auto* mapped = std::get_if<Action::MapRemote>(&decision.action))
    return ForwardTarget{std::move(mapped->host), std::move(mapped->path), mapped->port, tls};
  return std::nullopt;
}

}  // namespace brelvo::proxy
