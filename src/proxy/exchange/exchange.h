#pragma once
// The record of one request on its way through the proxy: made where the
// request is read (process_http) and passed by reference through dispatch,
// forwarding and the response stage, which complete and store its flow.
#include <string>

#include "base/mono_clock.h"
#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/exchange/exchange_context.h"
#include "rules/decision.h"

namespace brelvo::proxy {

struct Exchange {
  model::Flow flow;         // the flow being recorded; stored once, at the end
  http::RequestMeta meta;   // the request as received (parsed head, body, wire target)
  rules::Evaluation rules;  // the rules, evaluated once for this request
  ExchangeContext context;
  base::MonoClock::time_point start;  // the moment the request's handling began
};

}  // namespace brelvo::proxy
