#include "app/menu_titles.h"

#include <array>

namespace brelvo::app {

namespace {

using K = Item::Kind;

Item custom(std::string_view id, std::string_view english, std::string_view chinese) {
  return {K::kCustom, id, {english, chinese}};
}
Item predefined(std::string_view role, std::string_view english, std::string_view chinese) {
  return {K::kPredefined, role, {english, chinese}};
}
Item separator() { return {K::kSeparator, {}, {}}; }

constexpr std::array<Titles, 3> kSystemItems = {{
    {"AutoFill", "自动填充"},
    {"Start Dictation\u2026", "开始听写\u2026"},
    {"Emoji & Symbols", "表情与符号"},
}};

void walk(nlohmann::json& items, bool chinese) {
  if (!items.is_array()) return;
  for (nlohmann::json& item : items) {
    if (!item.is_object()) continue;
    if (auto sub = item.find("items"); sub != item.end()) walk(*sub, chinese);
    auto title = item.find("title");
    if (title == item.end() || !title->is_string()) continue;
    const std::string& text = title->get_ref<const std::string&>();
    for (const Titles& pair : kSystemItems) {
      if ((text == pair.english || text == pair.chinese) && text != pair.pick(chinese)) {
        *title = pair.pick(chinese);
        break;
      }
    }
  }
}

}  // namespace

const std::vector<Submenu>& menu_description() {
  static const std::vector<Submenu> menu = {
      {{"Brelvo", "Brelvo"},
       {predefined("about", "About Brelvo", "关于 Brelvo"), separator(),
        custom("open-proxy-settings", "Settings\u2026", "偏好设置\u2026"), separator(),
        custom("check-for-updates", "Check for Updates\u2026", "检查更新\u2026"), separator(),
        predefined("services", "Services", "服务"), separator(),
        predefined("hide", "Hide Brelvo", "隐藏 Brelvo"),
        predefined("hide-others", "Hide Others", "隐藏其他应用"),
        predefined("show-all", "Show All", "全部显示"), separator(),
        predefined("quit", "Quit Brelvo", "退出 Brelvo")}},
      {{"File", "文件"},
       {custom("clear-traffic", "Clear Traffic", "清除流量"), separator(),
        predefined("close-window", "Close Window", "关闭窗口")}},
      {{"Edit", "编辑"},
       {predefined("undo", "Undo", "撤销"), predefined("redo", "Redo", "重做"), separator(),
        predefined("cut", "Cut", "剪切"), predefined("copy", "Copy", "复制"),
        predefined("paste", "Paste", "粘贴"), predefined("select-all", "Select All", "全选")}},
      {{"View", "显示"},
       {custom("toggle-sidebar", "Toggle Sources Sidebar", "显示或隐藏来源边栏"),
        custom("toggle-inspector", "Toggle Inspector", "显示或隐藏检查器"), separator(),
        predefined("full-screen", "Enter Full Screen", "进入全屏幕")}},
      {{"Capture", "抓包"},
       {custom("capture-start", "Start Capture", "开始抓包"),
        custom("capture-stop", "Stop Capture", "停止抓包"), separator(),
        custom("system-proxy-restore", "Restore System Proxy\u2026", "恢复系统代理\u2026")}},
      {{"Certificates", "证书"},
       {custom("certificate-mac", "Install on This Computer\u2026", "安装到此电脑\u2026"),
        separator(), custom("certificate-ios", "Install on iOS", "安装到 iOS"),
        custom("certificate-android", "Install on Android", "安装到 Android"), separator(),
        custom("certificate-java", "Install in a Java VM", "安装到 Java 虚拟机"),
        custom("certificate-development", "Use in Development", "用于开发环境"),
        custom("certificate-firefox", "Install in Firefox\u2026", "安装到 Firefox\u2026"),
        separator(),
        custom("certificate-custom", "Add Custom Certificate\u2026", "添加自定义证书\u2026"),
        separator(), custom("certificate-export", "Export Certificate\u2026", "导出证书\u2026"),
        separator(),
        custom("certificate-reset", "Reset All Brelvo Certificates", "重置所有 Brelvo 证书")}},
      {{"Tools", "工具"},
       {custom("open-command-palette", "Command Palette\u2026", "命令面板\u2026"), separator(),
        custom("open-rules", "Rules\u2026", "规则\u2026"),
        custom("open-compose", "Compose Request\u2026", "构造请求\u2026"),
        custom("open-diff", "Compare Requests\u2026", "比较请求\u2026"),
        custom("open-har", "Import or Export HAR\u2026", "导入或导出 HAR\u2026")}},
      {{"Window", "窗口"},
       {predefined("minimize", "Minimize", "最小化"), predefined("maximize", "Zoom", "缩放"),
        separator(), predefined("close-window", "Close Window", "关闭窗口")}},
  };
  return menu;
}

void rename_system_menu_items(nlohmann::json& menu, bool chinese) { walk(menu, chinese); }

}  // namespace brelvo::app
