#pragma once
// The one declaration of what the application and the privileged helper say
// to each other: where the helper listens, how large a packet may be, the
// request and reply keys, the operations, the protocol version, the shape of
// the older edition's backup carried in a request, and the texts both sides
// answer with. The application's system-proxy client and bridge
// (system_proxy/) and the helper program (helper/) both spell the protocol
// only through these names, so the two cannot drift apart.
//
// One request is one compact JSON object in one packet; one reply is one
// compact JSON object in one packet.
//
//   request  {"operation": <operation>, "version": kVersion,
//             "port": <listener port>,              enable only
//             "legacy": <backup object> | null,     enable and restore
//             "legacyOnly": <bool>}                 restore; the bridge reads it
//   reply    {"version": kVersion, "active": 1 | 0}   enable or restore done
//            {"error": <text>}                        any failure or refusal
//            {"status": <status>}                     status, prepare (bridge)
//            {"recoveryDeferred": true}               restore put off (bridge)
//            {}                                       openSettings (bridge)
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brelvo::helper_protocol {

// The helper's listening socket (SOCK_SEQPACKET), made by its systemd
// socket unit.
inline constexpr std::string_view kSocketPath = "/run/dev.brelvo.desktop/proxy-helper.v2.sock";

// Packets over this size are refused on both sides.
inline constexpr std::size_t kMaxPacketBytes = 64 * 1024;

// Where the helper points the HTTP and HTTPS proxies, with an enable
// request's port: the application's listener must listen there.
inline constexpr std::string_view kProxyHost = "127.0.0.1";

// The protocol version a request carries and a successful reply answers.
inline constexpr std::int64_t kVersion = 1;

// Operations, compared exactly. The bridge answers status, openSettings and
// prepare itself and sends enable and restore on to the helper.
namespace operation {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kOpenSettings = "openSettings";
inline constexpr std::string_view kPrepare = "prepare";
inline constexpr std::string_view kEnable = "enable";
inline constexpr std::string_view kRestore = "restore";
}  // namespace operation

// Keys of requests and replies.
namespace key {
inline constexpr const char* kOperation = "operation";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kPort = "port";
inline constexpr const char* kLegacy = "legacy";
inline constexpr const char* kLegacyOnly = "legacyOnly";
inline constexpr const char* kActive = "active";
inline constexpr const char* kError = "error";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kRecoveryDeferred = "recoveryDeferred";
}  // namespace key

// Values of a reply's "status".
namespace status {
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kRequiresApproval = "requiresApproval";
inline constexpr std::string_view kNotInstalled = "notInstalled";
}  // namespace status

// The older edition's backup, a request's "legacy" object:
//   {"services": [{"name": <text>, "web": <proxy>, "secure_web": <proxy>,
//                  "bypass_domains": [<text>, ...]}, ...]}
//   <proxy> = {"enabled": <bool>, "server": <text>, "port": <0-65535>}
// The application reads it from the file the older edition left and sends
// it unchanged in shape.
namespace legacy_key {
inline constexpr const char* kServices = "services";
inline constexpr const char* kName = "name";
inline constexpr const char* kWeb = "web";
inline constexpr const char* kSecureWeb = "secure_web";
inline constexpr const char* kBypassDomains = "bypass_domains";
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kServer = "server";
inline constexpr const char* kPort = "port";
}  // namespace legacy_key

// Texts both sides answer with, as a reply's "error".
namespace texts {
// An operation neither side knows (the bridge's and the helper's refusal).
inline constexpr std::string_view kUnknownOperation = "未知系统代理操作";
}  // namespace texts

}  // namespace brelvo::helper_protocol
