#pragma once
// Some of the fixed texts the proxy writes to clients and into flows: the
// CONNECT reply, the loop answer's body, the passthrough note, the block
// answer's body and the flow error of a mock rule's cut. The texts and
// categories of failures stay beside the code that records them
// (exchange/failure.h, exchange/read_error.h), as do the breakpoints', the
// forwarding stages' and replay's own.
#include <string_view>

namespace brelvo::proxy {

// The reply to every CONNECT that goes on: 60 bytes, nothing else.
inline constexpr std::string_view kConnectReply =
    "HTTP/1.1 200 Connection Established\r\nProxy-Agent: Brelvo\r\n\r\n";
// The body of the answer to a request addressed to this proxy itself.
inline constexpr std::string_view kLoopText =
    "Brelvo: this request is addressed to the proxy itself";
// The `error` note of a passthrough flow.
inline constexpr std::string_view kPassthroughNote = "未解密：CONNECT 直通，代理不解析流量";

// Body of the block answer (403, text/plain).
inline constexpr std::string_view kBlockedBody = "Blocked by Brelvo";
// Flow error of a connection that a mock rule cut.
inline constexpr std::string_view kMockDisconnectError =
    "Disconnected by Brelvo mock rule (connection reset)";

}  // namespace brelvo::proxy
