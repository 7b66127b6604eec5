#pragma once
// The helper's fixed texts. Failure texts are sent unchanged as a reply's
// `error`; the application and the user see them as they stand.
#include <string_view>

#include "helper_protocol/protocol.h"

namespace brelvo::helper::texts {

// Refusals of a request, in the order they are tested.
inline constexpr std::string_view kRetiring = "助手正在结束上一代理会话，请稍后重试";
inline constexpr std::string_view kJournalDamaged = "代理恢复备份损坏或版本不兼容，已保留原文件";
inline constexpr std::string_view kProtocolMismatch = "系统代理助手协议不兼容，请更新应用";
inline constexpr std::string_view kOtherSession = "另一 Brelvo 会话正在使用系统代理";
using helper_protocol::texts::kUnknownOperation;

// Applying.
inline constexpr std::string_view kInvalidPort = "无效代理端口";
inline constexpr std::string_view kEarlierRestoreFailed = "原始代理恢复失败：";  // + restore text
inline constexpr std::string_view kRestoreAfterFailure =
    "；恢复失败，备份已保留：";  // + restore text
inline constexpr std::string_view kNoService = "没有可配置代理的网络服务";
inline constexpr std::string_view kJournalWriteFailed = "无法保存原始系统代理配置";

// The older edition's helper and backup.
inline constexpr std::string_view kOlderJobNotRemoved = "无法注销旧版助手";
inline constexpr std::string_view kOlderUnitNotRemoved = "无法移除旧版助手注册文件";
inline constexpr std::string_view kOlderToolNotRemoved = "无法移除旧版助手";
inline constexpr std::string_view kLegacyJournalWriteFailed = "旧版代理恢复备份写入失败";
// A `legacy` snapshot that is not an object of the expected shape.
inline constexpr std::string_view kLegacyBackupInvalid = "旧版代理备份格式无效，未导入";

// The failure line written when a restore at the end fails (+ its text).
inline constexpr std::string_view kRecoveryFailedLog = "Proxy recovery failed; journal retained: ";

}  // namespace brelvo::helper::texts
