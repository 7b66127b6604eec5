#pragma once
// Every text the system-proxy client and its helper bridge report, in one
// table. Callers and tests use these names; a text is never spelled twice.
// A "prefix" is followed by the detail the caller adds (a system or JSON
// reader's error text, or what went wrong on the connection).
#include <string_view>

#include "helper_protocol/protocol.h"

namespace brelvo::system_proxy::texts {

// The client.
inline constexpr std::string_view kInvalidListener = "系统代理仅允许有效的本地监听地址";
inline constexpr std::string_view kLockBroken = "系统代理操作锁异常";
inline constexpr std::string_view kNoDataDir = "无法找到应用数据目录";
inline constexpr std::string_view kBackupUnreadablePrefix = "旧版代理备份无法读取：";
inline constexpr std::string_view kBackupCleanupPrefix = "代理已启用，但旧版备份清理失败：";
inline constexpr std::string_view kNoReply = "系统代理助手未返回响应";

// The bridge.
using helper_protocol::texts::kUnknownOperation;
inline constexpr std::string_view kHelperUnavailable =
    "助手不可用，系统代理恢复备份已保留。请在代理设置中批准助手后重试。";
inline constexpr std::string_view kHelperMissing =
    "系统代理助手仅支持已签名安装包。请使用正式安装的 Brelvo。";
inline constexpr std::string_view kAwaitingApproval =
    "请在系统设置 → 通用 → 登录项与扩展中允许 Brelvo "
    "后台项目。助手仅在使用系统代理时运行，恢复后退出。";
inline constexpr std::string_view kConnectionFailedPrefix = "系统代理助手连接失败：";
inline constexpr std::string_view kTimedOut = "系统代理操作超时。原始配置备份会保留用于恢复。";

}  // namespace brelvo::system_proxy::texts
