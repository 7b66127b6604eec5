// The Chinese of the tool views' texts that the phrase table does not hold
// (rules, HAR, compose, comparison and breakpoint views, the certificate
// panel), keyed by the English text the views render. The views look their
// texts up through `useToolText` while rendering; the phrase translator
// finds no entry for either side, so it leaves them as they are.
import { useContext } from "react";
import { I18nContext } from "./context.ts";
import type { Locale } from "./language.ts";

export const TOOL_TEXTS: Readonly<Record<string, string>> = {
  // Rules drawer and rule forms
  "Disable rule": "停用规则",
  "Enable rule": "启用规则",
  "api.example.com/v1/*  ( * is a wildcard; regex chars like ^ \\d () switch to regex mode, use $1 in target for capture groups )":
    "api.example.com/v1/*  （* 为通配符；含 ^ \\d () 等正则字符时按正则匹配，target 中用 $1 引用捕获组）",
  "Response body": "响应正文",
  "Delay before responding (ms)": "响应前延迟（毫秒）",
  "Drop the connection instead of responding": "直接断开连接，不返回响应",
  "Delay before forwarding (ms)": "转发前延迟（毫秒）",
  "Break connection": "断开连接",
  None: "无",
  "Upload limit (KB/s)": "上传限速（KB/s）",
  "Download limit (KB/s)": "下载限速（KB/s）",
  "0 = unlimited": "0 表示不限速",
  "Replace request body": "替换请求正文",
  "Replace response body": "替换响应正文",
  "Refresh time headers (Date, Expires) to now": "将时间头（Date、Expires）刷新为当前时间",
  "A flow ID is required; without it the rule errors instead of reaching the upstream.":
    "必须填写会话 ID；缺少时规则会报错，而不会请求上游。",
  // HAR drawer
  "No sessions to export. Select a request first.": "没有可导出的会话，请先选择一个请求。",
  "Importing…": "正在导入…",
  "Exporting…": "正在导出…",
  // Compose drawer
  "Sending…": "正在发送…",
  // Comparison drawer and delete confirmation
  "Use selected as A": "将所选请求设为 A",
  "Use selected as B": "将所选请求设为 B",
  "Clear slot A": "清空 A",
  "Clear slot B": "清空 B",
  "Comparing…": "正在对比…",
  "No request headers on either side": "两侧都没有请求头",
  "No response headers on either side": "两侧都没有响应头",
  "Delete session": "删除会话",
  "Delete this session?": "删除此会话？",
  "Deleting…": "正在删除…",
  // Breakpoints panel
  "Apply & Continue": "应用并继续",
  "Hide fields": "收起字段",
  "Method cannot be empty": "方法不能为空",
  "Status must be a 100–599 code": "状态码必须在 100–599 之间",
  // Certificate panel
  "Certificate installed and trusted.": "证书已安装并受信任。",
  "Certificate exported to the destination folder.": "证书已导出到目标文件夹。",
  "Custom certificate added.": "已添加自定义证书。",
  "A new Brelvo root certificate was generated.": "已生成新的 Brelvo 根证书。",
  "Generating…": "正在生成…",
  "This computer trusts the Brelvo CA": "这台电脑已信任 Brelvo CA",
  "Chromium trusts certificates issued by Brelvo; the steps below cover the system store and Firefox.":
    "Chromium 已信任 Brelvo 签发的证书；系统证书库和 Firefox 请按以下步骤操作。",
  "Brelvo adds the CA to the NSS database that Chromium reads; see the steps below for the rest.":
    "Brelvo 会把 CA 添加到 Chromium 读取的 NSS 数据库；其余位置请按以下步骤操作。",
  Installed: "已安装",
  "Enter an absolute destination folder. Brelvo exports the public certificate, never the CA private key.":
    "请输入目标文件夹的绝对路径。Brelvo 只导出公开证书，绝不导出 CA 私钥。",
  "Destination folder": "目标文件夹",
  "Export brelvo-ca.pem": "导出 brelvo-ca.pem",
  "Replace the current Brelvo public certificate with an existing PEM CA. Dynamic signing also requires its matching private key; this action imports only the public certificate.":
    "用现有的 PEM CA 替换当前的 Brelvo 公开证书。动态签发还需要与之匹配的私钥；此操作只导入公开证书。",
  "PEM certificate path": "PEM 证书路径",
  "Add Certificate": "添加证书",
  "Certificates previously issued by Brelvo will become invalid immediately. Remove the old certificate from the system store, the NSS databases and other devices manually.":
    "Brelvo 之前签发的证书将立即失效。请手动从系统证书库、NSS 数据库和其他设备中移除旧证书。",
  "Reset Certificates": "重置证书",
  "Choose a file path first": "请先填写文件路径",
  "Use an absolute file path": "请使用绝对文件路径",
  // Installation guides
  "Install Certificate on iOS": "在 iOS 上安装证书",
  "Export the Brelvo CA and send it to your iPhone or iPad via AirDrop or email.":
    "导出 Brelvo CA，并通过隔空投送或电子邮件发送到你的 iPhone 或 iPad。",
  "Open the certificate file and install the profile in Settings.": "打开证书文件，并在“设置”中安装描述文件。",
  "Open Settings → General → About → Certificate Trust Settings and enable Brelvo Root CA.":
    "打开“设置”→“通用”→“关于本机”→“证书信任设置”，启用 Brelvo Root CA。",
  "Set the device Wi-Fi HTTP proxy to the address and port of the computer running Brelvo.":
    "将设备的 Wi-Fi HTTP 代理设为运行 Brelvo 的电脑的地址和端口。",
  "Install Certificate on Android": "在 Android 上安装证书",
  "Export the Brelvo CA to the device.": "将 Brelvo CA 导出到设备。",
  "Open Settings → Security → Encryption & credentials → Install a certificate → CA certificate.":
    "打开“设置”→“安全”→“加密与凭据”→“安装证书”→“CA 证书”。",
  "Select brelvo-ca.pem and confirm the installation.": "选择 brelvo-ca.pem 并确认安装。",
  "Android 7+ apps do not trust user CAs by default. Debug builds need a Network Security Config.":
    "Android 7 及以上的应用默认不信任用户 CA，调试版本需要配置 Network Security Config。",
  "Install Certificate in a Java VM": "在 Java 虚拟机中安装证书",
  "Export the Brelvo CA.": "导出 Brelvo CA。",
  "Locate the cacerts file used by the target JVM.": "找到目标 JVM 使用的 cacerts 文件。",
  "Run: keytool -importcert -alias brelvo -file brelvo-ca.pem -keystore cacerts":
    "运行：keytool -importcert -alias brelvo -file brelvo-ca.pem -keystore cacerts",
  "The default cacerts password is changeit. Restart the Java app afterward.":
    "cacerts 的默认密码是 changeit。完成后重启 Java 应用。",
  "Use the Certificate in Development": "在开发环境中使用证书",
  "Node.js: set NODE_EXTRA_CA_CERTS=/path/brelvo-ca.pem.": "Node.js：设置 NODE_EXTRA_CA_CERTS=/path/brelvo-ca.pem。",
  "Python Requests: set REQUESTS_CA_BUNDLE=/path/brelvo-ca.pem.":
    "Python Requests：设置 REQUESTS_CA_BUNDLE=/path/brelvo-ca.pem。",
  "curl: use --cacert /path/brelvo-ca.pem.": "curl：使用 --cacert /path/brelvo-ca.pem。",
  "Install Certificate in Firefox": "在 Firefox 中安装证书",
  "Open Firefox Settings → Privacy & Security → Certificates → View Certificates.":
    "打开 Firefox“设置”→“隐私与安全”→“证书”→“查看证书”。",
  "Select Import on the Authorities tab.": "在“证书颁发机构”标签页中选择“导入”。",
  "Select brelvo-ca.pem and allow this CA to identify websites.": "选择 brelvo-ca.pem，并允许此 CA 标识网站。",
  "Trust the Certificate on This Computer": "在这台电脑上信任证书",
  "Chromium and Chrome read ~/.pki/nssdb: Install and Trust Certificate adds the CA there (needs certutil from libnss3-tools).":
    "Chromium 和 Chrome 读取 ~/.pki/nssdb：“安装并信任证书”会把 CA 添加到这里（需要 libnss3-tools 中的 certutil）。",
  "Debian or Ubuntu system store: sudo cp brelvo-ca.pem /usr/local/share/ca-certificates/brelvo-ca.crt":
    "Debian 或 Ubuntu 系统证书库：sudo cp brelvo-ca.pem /usr/local/share/ca-certificates/brelvo-ca.crt",
  "Then run: sudo update-ca-certificates": "然后运行：sudo update-ca-certificates",
  "Firefox keeps its own store: Settings → Privacy & Security → Certificates → View Certificates → Authorities → Import.":
    "Firefox 使用自己的证书库：“设置”→“隐私与安全”→“证书”→“查看证书”→“证书颁发机构”→“导入”。",
};

// The Chinese of the tool views' texts made with a count or a path, each
// matched against a whole text, or a whole part of a text whose parts are
// joined by " · " (a HAR result, the comparison's counts). What a pattern
// captures is kept as it is.
export const TOOL_TEXT_PATTERNS: readonly (readonly [RegExp, string])[] = [
  [/^(\d+) paused$/, "$1 个已暂停"],
  [/^(\d+) more characters?$/, "还有 $1 个字符"],
  [/^(\d+) changed$/, "$1 处变更"],
  [/^(\d+) added$/, "$1 处新增"],
  [/^(\d+) removed$/, "$1 处删除"],
  [/^Imported (\d+) entr(?:y|ies)$/, "已导入 $1 条记录"],
  [/^(\d+) skipped$/, "已跳过 $1 条"],
  [/^Exported (\d+) entr(?:y|ies) to (.+)$/s, "已导出 $1 条记录到 $2"],
  [/^(\d+) WebSocket handshakes? \(handshake only\)$/, "$1 个 WebSocket 握手（仅握手）"],
  [/^absolute path, (\d+) selected sessions?$/, "绝对路径，已选 $1 个会话"],
  [/^absolute path, current filter: (.+)$/s, "绝对路径，当前筛选：$1"],
];

function chineseOf(part: string): string | undefined {
  const fixed = TOOL_TEXTS[part];
  if (fixed !== undefined) return fixed;
  for (const [pattern, chinese] of TOOL_TEXT_PATTERNS) if (pattern.test(part)) return part.replace(pattern, chinese);
  return undefined;
}

const joiner = " · ";

// A tool text in `locale`: its Chinese when there is one, else made of the
// Chinese of its parts; parts without one (a backend's own note, the rest of
// a path that holds the joiner) stay as they come.
export function toolText(text: string, locale: Locale): string {
  if (locale !== "zh-CN") return text;
  const fixed = TOOL_TEXTS[text];
  if (fixed !== undefined) return fixed;
  return text
    .split(joiner)
    .map((part) => chineseOf(part) ?? part)
    .join(joiner);
}

// The tool texts of the page's language; English outside the provider.
export function useToolText(): (text: string) => string {
  const locale = useContext(I18nContext)?.locale ?? "en";
  return (text) => toolText(text, locale);
}
