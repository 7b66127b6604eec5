#pragma once
// The flow record's fields of a message the parser read: its header list and
// its body data. Pure functions without state: any thread may call them.
#include <string>
#include <string_view>

#include "http/message_parser.h"
#include "model/flow.h"

namespace brelvo::http {

// Stores body data (already without transfer coding) into the flow: into
// request_body and request_body_base64 when `request`, else into
// response_body and response_body_base64. Valid UTF-8 (the empty body
// included) goes into the text field and clears the base64 one; anything
// else clears the text field and goes base64-encoded into the other. The
// other side is not touched.
void set_body_data(model::Flow& flow, bool request, std::string_view data);
// The same, taking the data.
void set_body_data_moved(model::Flow& flow, bool request, std::string&& data);

// The header list of a parsed head: each field's name and value decoded as
// lossy UTF-8 and trimmed of Unicode White_Space, in order.
model::HeaderList header_list(const Head& head);

}  // namespace brelvo::http
