// The application menu model in both languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu.h"
#include "app/menu_titles.h"

namespace brelvo::app {
namespace {

using nlohmann::json;

std::vector<std::string> titles(const json& menu) {
  std::vector<std::string> out;
  for (const json& submenu : menu) out.push_back(submenu["title"]);
  return out;
}

const json* find_item(const json& menu, const std::string& key, const std::string& value) {
  for (const json& submenu : menu)
    for (const json& item : submenu["items"])
      if (item.value(key, "") == value) return &item;
  return nullptr;
}

TEST(AppMenu, EightSubmenusInEitherLanguage) {
  const json english = build_app_menu(false);
  const json chinese = build_app_menu(true);
  EXPECT_EQ(titles(english), (std::vector<std::string>{"Brelvo", "File", "Edit", "View", "Capture",
                                                       "Certificates", "Tools", "Window"}));
  EXPECT_EQ(titles(chinese), (std::vector<std::string>{"Brelvo", "文件", "编辑", "显示", "抓包",
                                                       "证书", "工具", "窗口"}));
  struct Case {
    const char* id;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {"open-proxy-settings", "Settings\u2026", "偏好设置\u2026"},
      {"certificate-java", "Install in a Java VM", "安装到 Java 虚拟机"},
      {"open-har", "Import or Export HAR\u2026", "导入或导出 HAR\u2026"},
      {"system-proxy-restore", "Restore System Proxy\u2026", "恢复系统代理\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json* en = find_item(english, "id", c.id);
    const json* zh = find_item(chinese, "id", c.id);
    ASSERT_TRUE(en && zh);
    EXPECT_EQ((*en)["title"], c.english);
    EXPECT_EQ((*zh)["title"], c.chinese);
    EXPECT_EQ((*en)["enabled"], true);
  }
  // The two "Close Window" items are separate predefined items.
  std::size_t close_items = 0;
  for (const json& submenu : english)
    for (const json& item : submenu["items"])
      close_items += item.value("role", "") == "close-window";
  EXPECT_EQ(close_items, 2u);
  ASSERT_NE(find_item(english, "role", "quit"), nullptr);
  EXPECT_EQ((*find_item(chinese, "role", "quit"))["title"], "退出 Brelvo");
}

TEST(AppMenu, SystemItemsFollowTheLanguageAtAnyDepth) {
  json menu = json::array(
      {{{"title", "Edit"},
        {"items",
         {{{"title", "AutoFill"}},
          {{"title", "Undo"}},
          {{"title", "Inner"},
           {"items", {{{"title", "Deeper"}, {"items", {{{"title", "Emoji & Symbols"}}}}}}}}}}}});
  rename_system_menu_items(menu, true);
  EXPECT_EQ(menu[0]["items"][0]["title"], "自动填充");
  EXPECT_EQ(menu[0]["items"][1]["title"], "Undo");
  EXPECT_EQ(menu[0]["items"][2]["items"][0]["items"][0]["title"], "表情与符号");
  rename_system_menu_items(menu, true);  // already in the language: unchanged
  EXPECT_EQ(menu[0]["items"][0]["title"], "自动填充");
  rename_system_menu_items(menu, false);
  EXPECT_EQ(menu[0]["items"][0]["title"], "AutoFill");
  EXPECT_EQ(menu[0]["items"][2]["items"][0]["items"][0]["title"], "Emoji & Symbols");
}

}  // namespace
}  // namespace brelvo::app
