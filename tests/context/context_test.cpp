// The application context: the windows, the operations granted to their
// pages and the embedded page as the build makes it without ui/dist.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "context/context.h"
#include "support/tree_paths.h"

namespace brelvo::context {
namespace {

std::string gunzip(std::string_view compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

TEST(Context, Identity) {
  EXPECT_EQ(kProductName, "Brelvo");
  EXPECT_EQ(kIdentifier, "dev.brelvo.desktop");
  EXPECT_EQ(version(), "0.1.48");
  const UpdaterSettings settings = updater();
  EXPECT_EQ(settings.endpoint, "");
  EXPECT_EQ(settings.pubkey, "");
  EXPECT_EQ(settings.install_mode, "passive");
}

TEST(Context, WindowDefinitions) {
  const auto defs = windows();
  ASSERT_EQ(defs.size(), 3u);
  struct Want {
    std::string_view label, url, title;
    bool visible, focused;
  };
  const Want wants[] = {
      {"main", "/index.html", "Brelvo", true, true},
      {"settings", "/index.html?window=settings", "Settings \xE2\x80\x94 Brelvo", false, false},
      {"updater", "/index.html?window=updater", "Software Update \xE2\x80\x94 Brelvo", false,
       false},
  };
  const auto layouts = window_layouts();
  ASSERT_EQ(layouts.size(), 3u);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(wants[i].label);
    EXPECT_EQ(defs[i].label, wants[i].label);
    EXPECT_EQ(defs[i].url, wants[i].url);
    EXPECT_EQ(defs[i].title, wants[i].title);
    EXPECT_EQ(defs[i].visible, wants[i].visible);
    EXPECT_EQ(defs[i].focused, wants[i].focused);
    EXPECT_EQ(layouts[i].label, wants[i].label);
  }
  EXPECT_EQ(layouts[0].min_size.width, 800);
  EXPECT_EQ(layouts[0].min_size.height, 560);
  ASSERT_TRUE(layouts[0].buttons_position.has_value());
  EXPECT_EQ(layouts[0].buttons_position->x, 13);
  EXPECT_EQ(layouts[0].buttons_position->y, 22);
  EXPECT_EQ(layouts[1].size.width, 780);
  EXPECT_EQ(layouts[1].min_size.height, 480);
  EXPECT_FALSE(layouts[1].decorations);
  EXPECT_FALSE(layouts[2].background_throttling);
  EXPECT_TRUE(layouts[1].background_throttling);
}

TEST(Context, PermissionsGrantTheSameOperationsToEveryWindow) {
  const auto granted = permissions();
  EXPECT_EQ(granted.size(), 102u);
  const std::set<std::string> all = {"main", "settings", "updater"};
  for (const auto& [op, labels] : granted) {
    SCOPED_TRACE(op);
    EXPECT_EQ(labels, all);
  }
  for (std::string_view op : {"process.relaunch", "window.hide", "window.setTheme",
                              "window.startDragging", "event.listen", "updater.check"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(granted.contains(op));
  }
  for (std::string_view op : {"process.exit", "window.show", "window.minimize", "window.unminimize",
                              "window.setFocus", "window.close"}) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(granted.contains(op));
  }
}

TEST(Context, AssetsWithoutBuiltInterfaceHoldTheNotBuiltPage) {
  if (std::filesystem::exists(std::filesystem::path(brelvo::testing::source_dir()) / "ui" /
                              "dist")) {
    GTEST_SKIP() << "ui/dist is built; the table holds its files";
  }
  const auto table = assets();
  ASSERT_EQ(table.size(), 1u);
  const auto& index = table[0];
  EXPECT_EQ(index.path, "/index.html");
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  const std::string page = gunzip(index.gzip);
  EXPECT_EQ(page.size(), index.size);
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.find("The Brelvo interface is not built. Run scripts/run to build it."),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace brelvo::context
