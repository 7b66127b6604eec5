#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rules/map_local.h"
#include "rules/map_local_fs.h"
#include "support/temp_dir.h"

namespace brelvo::rules {
namespace {

namespace stdfs = std::filesystem;
using Kind = MapLocalError::Kind;

void write(const stdfs::path& path, const std::string& content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A real directory tree:
//   site/  index.html  css/app.css  docs/  a+b  a/b  out -> ../outside  link.css -> css/app.css
//   pipe (FIFO) bare/  (no index.html) outside/secret.txt mock/  user-42.json  $2.json  42x.json
//   $12.json  422.json  a%20b  sub/index.html mockery/x.json data.json
class MapLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::canonical(dir_.path());
    write(root_ / "site/index.html", "<h1>index</h1>");
    write(root_ / "site/css/app.css", "body{}");
    stdfs::create_directories(root_ / "site/docs");
    write(root_ / "site/a+b", "plus");
    write(root_ / "site/a/b", "slash");
    write(root_ / "outside/secret.txt", "secret");
    stdfs::create_directory_symlink("../outside", root_ / "site/out");
    stdfs::create_symlink("css/app.css", root_ / "site/link.css");
    ASSERT_EQ(::mkfifo((root_ / "site/pipe").c_str(), 0600), 0);
    stdfs::create_directories(root_ / "bare");
    write(root_ / "mock/user-42.json", "{\"id\":42}");
    write(root_ / "mock/$2.json", "literal $2");
    write(root_ / "mock/42x.json", "42x");
    write(root_ / "mock/$12.json", "group twelve");
    write(root_ / "mock/422.json", "wrong");
    write(root_ / "mock/a%20b", "encoded name");
    write(root_ / "mock/sub/index.html", "sub index");
    write(root_ / "mockery/x.json", "neighbour");
    write(root_ / "data.json", "[1]");
  }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  brelvo::testing::TempDir dir_;
  stdfs::path root_;
};

struct ReadCase {
  const char* request_path;
  const char* want_type;  // when the read succeeds
  const char* want_bytes;
  Kind kind;            // when it fails
  std::string message;  // empty: success expected
};

TEST_F(MapLocalTest, DirectoryTarget) {
  const std::string site = at("site");
  const ReadCase cases[] = {
      {"/css/app.css?v=3", "text/css", "body{}", {}, ""},
      {"/css/app.css#top", "text/css", "body{}", {}, ""},
      {"/", "text/html; charset=utf-8", "<h1>index</h1>", {}, ""},
      {"", "text/html; charset=utf-8", "<h1>index</h1>", {}, ""},
      {"/docs/", "text/html; charset=utf-8", "<h1>index</h1>", {}, ""},
      {"/nope.png", "text/html; charset=utf-8", "<h1>index</h1>", {}, ""},
      {"/a+b", "application/octet-stream", "plus", {}, ""},
      {"/a%2Fb", "application/octet-stream", "slash", {}, ""},
      {"//a/./b", "application/octet-stream", "slash", {}, ""},
      {"/link.css", "text/css", "body{}", {}, ""},  // a link that stays inside is fine
      {"/pipe",
       "text/html; charset=utf-8",
       "<h1>index</h1>",
       {},
       ""},  // not a regular file: fallback
      {"/a/../b", "", "", Kind::Failure, "Map Local rejected path traversal: /a/../b"},
      {"/a/%2e%2e/b", "", "", Kind::Failure, "Map Local rejected path traversal: /a/%2e%2e/b"},
      {"/..", "", "", Kind::Failure, "Map Local rejected path traversal: /.."},
      {"/a%4", "", "", Kind::Failure, "Map Local rejected a malformed percent escape"},
      {"/a%zz", "", "", Kind::Failure, "Map Local rejected a malformed percent escape"},
      {"/a%00", "", "", Kind::Failure, "Map Local rejected a NUL byte in the path"},
      {"/%FF", "", "", Kind::Failure, "Map Local rejected a non-UTF-8 path"},
      {"/out/secret.txt", "", "", Kind::Failure,
       "Map Local rejected a path escaping the target directory: " + site + "/out/secret.txt"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.request_path);
    auto got = read_map_local(site, c.request_path);
    if (c.message.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got.value(), (MapLocalFile{c.want_type, c.want_bytes}));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), (MapLocalError{c.kind, c.message}));
    }
  }
}

TEST_F(MapLocalTest, DirectoryWithoutIndexAndOddTargets) {
  auto missing = read_map_local(at("bare"), "/nope.png?x=1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            (MapLocalError{Kind::NotFound,
                           "Map Local found no file for /nope.png?x=1 under " + at("bare")}));

  // The target reached through a link is served from its canonical place,
  // and a link out of that place is still refused.
  stdfs::create_directory_symlink(root_ / "site", root_ / "site-link");
  auto via_link = read_map_local(at("site-link"), "/css/app.css");
  ASSERT_TRUE(via_link.ok()) << via_link.error().message;
  EXPECT_EQ(via_link.value().bytes, "body{}");
  EXPECT_FALSE(read_map_local(at("site-link"), "/out/secret.txt").ok());

  auto relative = read_map_local("data.json", "/");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(),
            (MapLocalError{Kind::Failure, "Map Local target must be an absolute path"}));
}

TEST_F(MapLocalTest, FileTarget) {
  auto file = read_map_local(at("data.json"), "/whatever/../x?y");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file.value(), (MapLocalFile{"application/json", "[1]"}));

  // A missing file target is a failure (500), not a not-found.
  auto missing = read_map_local(at("gone.json"), "/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            (MapLocalError{Kind::Failure, "Map Local failed to read " + at("gone.json") +
                                              ": No such file or directory (os error 2)"}));

  // A FIFO is not served, and opening it does not wait for a writer.
  auto pipe = read_map_local(at("site/pipe"), "/");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(),
            (MapLocalError{Kind::Failure, "Map Local failed to read " + at("site/pipe") +
                                              ": not a regular file"}));

  auto nul = read_map_local(at("data.json") + std::string("\0x", 2), "/");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, Kind::Failure);
}

struct CaptureCase {
  const char* name;
  std::string pattern;
  std::string key;
  std::string target;
  std::string want_bytes;  // when the read succeeds
  Kind kind;
  std::string message;  // empty: success expected
};

TEST_F(MapLocalTest, CaptureTargets) {
  const std::string users = "^localhost/users/(\\d+)$";
  const std::string any = "^h/(.*)$";
  const std::string mock = at("mock");
  const CaptureCase cases[] = {
      {"group 1", users, "localhost/users/42", mock + "/user-$1.json", "{\"id\":42}", {}, ""},
      {"missing capture file is not found", users, "localhost/users/43", mock + "/user-$1.json", "",
       Kind::NotFound,
       "Map Local found no captured file " + mock +
           "/user-43.json: No such file or directory (os error 2)"},
      {"missing group stays literal",
       users,
       "localhost/users/42",
       mock + "/$2.json",
       "literal $2",
       {},
       ""},
      {"braced group", users, "localhost/users/42", mock + "/${1}x.json", "42x", {}, ""},
      {"longest digit run",
       users,
       "localhost/users/42",
       mock + "/$12.json",
       "group twelve",
       {},
       ""},
      {"named group counts",
       "^localhost/users/(?<id>\\d+)$",
       "localhost/users/42",
       mock + "/user-$1.json",
       "{\"id\":42}",
       {},
       ""},
      {"encoded capture names a literal file",
       any,
       "h/a%20b",
       mock + "/$1",
       "encoded name",
       {},
       ""},
      {"captured directory is served with index", any, "h/sub", mock + "/$1", "sub index", {}, ""},
      {"no match: target read unexpanded", users, "localhost/other", mock + "/user-$1.json", "",
       Kind::Failure,
       "Map Local failed to read " + mock +
           "/user-$1.json: No such file or directory (os error 2)"},
      {"no static base", users, "localhost/users/42", "$1", "", Kind::Failure,
       "Map Local capture target has no static base directory"},
      {"root base", users, "localhost/users/42", "/$1", "", Kind::Failure,
       "Map Local capture target must resolve inside a real directory: /"},
      {"no existing base", users, "localhost/users/42", "/brelvo-no-such-dir/$1", "", Kind::Failure,
       "Map Local cannot resolve a base directory for capture path: /brelvo-no-such-dir/"},
      {"captured traversal", any, "h/../outside/secret.txt", mock + "/$1", "", Kind::Failure,
       "Map Local captured path traversal: " + mock + "/../outside/secret.txt"},
      {"captured encoded traversal", any, "h/%2e%2E/outside/secret.txt", mock + "/$1", "",
       Kind::Failure, "Map Local captured path traversal: " + mock + "/%2e%2E/outside/secret.txt"},
      {"captured backslash traversal", any, "h/..\\x", mock + "/$1", "", Kind::Failure,
       "Map Local captured path traversal: " + mock + "/..\\x"},
      {"captured malformed escape", any, "h/a%zz", mock + "/$1", "", Kind::Failure,
       "Map Local captured a malformed percent escape: " + mock + "/a%zz"},
      {"captured NUL escape", any, "h/a%00", mock + "/$1", "", Kind::Failure,
       "Map Local captured a malformed percent escape: " + mock + "/a%00"},
      {"captured relative target", any, "h/rel", "${1}" + mock + "/x", "", Kind::Failure,
       "Map Local captured target must be an absolute path: rel" + mock + "/x"},
      {"neighbour directory is outside", any, "h/ery/x.json", mock + "$1", "", Kind::Failure,
       "Map Local captured path escaping the target directory " + mock + ": " + mock +
           "ery/x.json"},
      {"link out of the base", any, "h/out/secret.txt", at("site") + "/$1", "", Kind::Failure,
       "Map Local captured path escaping the target directory " + at("site") + ": " + at("site") +
           "/out/secret.txt"},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_map_local_expanded(c.pattern, c.key, c.target, "/request");
    if (c.message.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got.value().bytes, c.want_bytes);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), (MapLocalError{c.kind, c.message}));
    }
  }
}

TEST_F(MapLocalTest, PatternsThatDoNotExpand) {
  // A glob pattern or a target without "$" reads the target as it stands.
  auto glob = read_map_local_expanded("localhost/*", "localhost/x", at("site"), "/css/app.css");
  ASSERT_TRUE(glob.ok());
  EXPECT_EQ(glob.value().bytes, "body{}");
  auto plain = read_map_local_expanded("^(x)", "x", at("data.json"), "/");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().bytes, "[1]");
  auto empty_pattern = read_map_local_expanded("", "x", at("data.json"), "/");
  ASSERT_TRUE(empty_pattern.ok());

  auto bad = read_map_local_expanded("(x", "x", at("mock") + "/$1", "/");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, Kind::Failure);
  EXPECT_EQ(bad.error().message.rfind("Map Local invalid regex \"(x\": ", 0), 0u)
      << bad.error().message;
}

TEST(ExpandCapturePath, References) {
  const std::optional<std::string_view> groups[] = {"whole", "42", std::nullopt, ""};
  const std::pair<const char*, const char*> cases[] = {
      {"/m/$1.json", "/m/42.json"},
      {"/m/$0", "/m/whole"},
      {"/m/${1}x", "/m/42x"},
      {"/m/${+1}", "/m/42"},
      {"/m/${01}", "/m/42"},
      {"/m/$2", "/m/$2"},   // took no part in the match
      {"/m/$3|", "/m/|"},   // matched the empty text
      {"/m/$07", "/m/$7"},  // missing group: number without leading zeros
      {"/m/${07}", "/m/$7"},
      {"/m/$12", "/m/$12"},
      {"/m/$$1", "/m/$42"},
      {"/m/$", "/m/$"},
      {"/m/$x", "/m/$x"},
      {"/m/${name}", "/m/${name}"},
      {"/m/${-1}", "/m/${-1}"},
      {"/m/${ 1}", "/m/${ 1}"},
      {"/m/${}", "/m/${}"},
      {"/m/${1", "/m/${1"},
      {"/m/${1$1", "/m/${142"},
      {"/m/$99999999999999999999999", "/m/$99999999999999999999999"},
      {"/m/${99999999999999999999999}", "/m/${99999999999999999999999}"},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(expand_capture_path(target, groups), want);
  }
}

TEST(MimeFor, Extensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/app.js", "text/javascript"},
      {"m.MJS", "text/javascript"},
      {"i.html", "text/html; charset=utf-8"},
      {"i.HTM", "text/html; charset=utf-8"},
      {"x.txt", "text/plain; charset=utf-8"},
      {"x.text", "text/plain; charset=utf-8"},
      {"x.log", "text/plain; charset=utf-8"},
      {"s.css", "text/css"},
      {"d.json", "application/json"},
      {"d.xml", "application/xml"},
      {"d.csv", "text/csv"},
      {"p.png", "image/png"},
      {"Photo.JPG", "image/jpeg"},
      {"p.jpeg", "image/jpeg"},
      {"p.gif", "image/gif"},
      {"p.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"p.webp", "image/webp"},
      {"m.wasm", "application/wasm"},
      {"d.pdf", "application/pdf"},
      {"a.zip", "application/zip"},
      {"v.mp4", "video/mp4"},
      {"archive.TAR.GZ", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.json/", "application/json"},
      {"a.", "application/octet-stream"},
      {"a.\xFFjs", "application/octet-stream"},
      {"/x.json/..", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mime_for(path), want);
  }
}

TEST(PercentDecode, Table) {
  EXPECT_EQ(percent_decode("").value(), "");
  EXPECT_EQ(percent_decode("a+b%20c%2f%C3%A9").value(), "a+b c/\xC3\xA9");
  EXPECT_FALSE(percent_decode("%").ok());
  EXPECT_FALSE(percent_decode("%4").ok());
  EXPECT_FALSE(percent_decode("%C3").ok());
}

TEST_F(MapLocalTest, OpeningBeneathRefusesEveryWayOut) {
  auto dir = fs::open_directory(at("site"));
  ASSERT_TRUE(dir.ok()) << dir.error();
  for (auto opener : {&fs::open_beneath, &fs::open_beneath_by_components}) {
    auto inside = opener(dir->get(), "css/app.css", O_RDONLY);
    ASSERT_TRUE(inside.ok()) << inside.error();
    EXPECT_EQ(fs::read_regular(inside->get()).value(), "body{}");
    EXPECT_FALSE(opener(dir->get(), "out/secret.txt", O_RDONLY).ok());
    EXPECT_FALSE(opener(dir->get(), "../outside/secret.txt", O_RDONLY).ok());
  }
  // The walk refuses every link, even one that stays inside.
  EXPECT_FALSE(fs::open_beneath_by_components(dir->get(), "link.css", O_RDONLY).ok());
  auto self = fs::open_beneath(dir->get(), "", O_PATH | O_DIRECTORY);
  EXPECT_TRUE(self.ok());
}

}  // namespace
}  // namespace brelvo::rules
