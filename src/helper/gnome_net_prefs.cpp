#include "helper/gnome_net_prefs.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <utility>

#include "helper/child_process.h"

namespace brelvo::helper {

namespace {

using nlohmann::json;

constexpr std::string_view kSchema = "org.gnome.system.proxy";
constexpr std::string_view kServicePrefix = "gnome:";
constexpr std::string_view kServiceName = "GNOME";

// The manual proxies: configuration prefix and schema.
constexpr std::pair<std::string_view, std::string_view> kManual[] = {
    {"HTTP", "org.gnome.system.proxy.http"},
    {"HTTPS", "org.gnome.system.proxy.https"},
    {"SOCKS", "org.gnome.system.proxy.socks"},
    {"FTP", "org.gnome.system.proxy.ftp"},
};

std::string setting(std::string_view schema, std::string_view key) {
  return std::string(schema) + " " + std::string(key);
}

std::string text_of(const GnomeValues& values, const std::string& name) {
  const auto it = values.find(name);
  return it != values.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

bool truthy(const ProxyConfig& config, const char* key) {
  if (!config.contains(key)) return false;
  const auto& v = config[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return false;
}

// --- GVariant text -------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<json> value() {
    skip_blanks();
    if (eat("@as")) skip_blanks();
    if (peek() == '\'' || peek() == '"') return text();
    if (peek() == '[') return list();
    if (eat("true")) return json(true);
    if (eat("false")) return json(false);
    return integer();
  }
  bool at_end() {
    skip_blanks();
    return pos_ == text_.size();
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool eat(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void skip_blanks() {
    while (peek() == ' ') ++pos_;
  }

  std::optional<json> integer() {
    std::int64_t n = 0;
    const char* begin = text_.data() + pos_;
    const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), n);
    if (ec != std::errc() || end == begin) return std::nullopt;
    pos_ += static_cast<std::size_t>(end - begin);
    return json(n);
  }

  std::optional<json> text() {
    const char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == quote) return json(std::move(out));
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'u' ? 4 : 8;
          if (pos_ + digits > text_.size()) return std::nullopt;
          std::uint32_t cp = 0;
          const char* b = text_.data() + pos_;
          const auto [end, ec] = std::from_chars(b, b + digits, cp, 16);
          if (ec != std::errc() || end != b + digits || cp > 0x10FFFF) return std::nullopt;
          pos_ += digits;
          append_utf8(out, cp);
          break;
        }
        default:
          out.push_back(e);  // \\ \' \" and any other escaped character
      }
    }
    return std::nullopt;
  }

  std::optional<json> list() {
    ++pos_;
    json out = json::array();
    skip_blanks();
    if (eat("]")) return out;
    for (;;) {
      skip_blanks();
      if (peek() != '\'' && peek() != '"') return std::nullopt;
      auto item = text();
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
      skip_blanks();
      if (eat("]")) return out;
      if (!eat(",")) return std::nullopt;
    }
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// --- the session ---------------------------------------------------------

std::optional<uid_t> service_uid(const std::string& id) {
  if (id.compare(0, kServicePrefix.size(), kServicePrefix) != 0) return std::nullopt;
  const std::string_view digits = std::string_view(id).substr(kServicePrefix.size());
  std::uint32_t uid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

std::string service_id(uid_t uid) { return std::string(kServicePrefix) + std::to_string(uid); }

class GnomeSession final : public NetPrefsSession {
 public:
  GnomeSession(const GnomeConfig& config, std::optional<uid_t> user)
      : config_(config), user_(user) {}

  // gsettings offers no lock; the helper's executor already serializes
  // every change it makes.
  Result<> lock() override { return {}; }

  Result<std::vector<NetService>> services() override {
    std::vector<NetService> out;
    if (!user_) return out;
    auto current = proxies(service_id(*user_));
    if (!current) return Error{current.error()};
    if (!current->has_value()) return out;  // no such user
    out.push_back({service_id(*user_), std::string(kServiceName), true, true, **current});
    return out;
  }

  Result<std::optional<ProxyConfig>> proxies(const std::string& id) override {
    if (const auto it = staged_.find(id); it != staged_.end())
      return std::optional<ProxyConfig>(it->second);
    const auto uid = service_uid(id);
    if (!uid) return std::optional<ProxyConfig>();
    auto values = read(*uid);
    if (!values) return Error{values.error()};
    if (!values->has_value()) return std::optional<ProxyConfig>();
    return std::optional<ProxyConfig>(config_from_gnome(**values));
  }

  Result<> set_proxies(const std::string& id, const ProxyConfig& config) override {
    if (!service_uid(id)) return Error{"No such network service: " + id};
    if (auto checked = gnome_from_config(config); !checked) return Error{checked.error()};
    staged_[id] = config;
    return {};
  }

  Result<> commit() override {
    for (const auto& [id, config] : staged_) {
      const uid_t uid = *service_uid(id);
      auto wanted = gnome_from_config(config);
      if (!wanted) return Error{wanted.error()};
      // The mode last: the hosts are in place when it switches to them.
      std::vector<std::pair<std::string, json>> order(wanted->begin(), wanted->end());
      std::stable_partition(order.begin(), order.end(),
                            [](const auto& kv) { return kv.first != setting(kSchema, "mode"); });
      for (const auto& [name, value] : order) {
        const auto space = name.find(' ');
        auto done = gsettings(
            uid, {"set", name.substr(0, space), name.substr(space + 1), format_gvariant(value)});
        if (!done) return Error{done.error()};
      }
      auto now = read(uid);
      if (!now) return Error{now.error()};
      if (!now->has_value()) return Error{"The user of " + id + " is gone"};
      for (const auto& [name, value] : *wanted) {
        const auto it = (*now)->find(name);
        if (it == (*now)->end() || it->second != value)
          return Error{"The GNOME proxy settings did not take the new values"};
      }
    }
    staged_.clear();
    return {};
  }

  Result<> apply() override { return {}; }

 private:
  // The user's settings; none when there is no such user.
  Result<std::optional<GnomeValues>> read(uid_t uid) {
    auto out = gsettings(uid, {"list-recursively", std::string(kSchema)});
    if (!out) {
      if (out.error() == "no such user") return std::optional<GnomeValues>();
      return Error{out.error()};
    }
    GnomeValues values;
    std::size_t start = 0;
    const std::string& text = *out;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      start = end + 1;
      const auto first = line.find(' ');
      const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second == std::string_view::npos) continue;
      Reader reader(line.substr(second + 1));
      auto value = reader.value();
      if (!value || !reader.at_end()) continue;  // a key the mapping does not use
      values[std::string(line.substr(0, second))] = std::move(*value);
    }
    if (!values.contains(setting(kSchema, "mode")))
      return Error{"gsettings does not know " + std::string(kSchema)};
    return std::optional<GnomeValues>(std::move(values));
  }

  Result<std::string> gsettings(uid_t uid, std::vector<std::string> args) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
      return Error{"no such user"};
    const std::string runtime = (config_.runtime_root / std::to_string(uid)).string();
    ChildRun run;
    run.program = config_.gsettings;
    run.args = std::move(args);
    run.env = {"PATH=/usr/bin:/bin", "HOME=" + std::string(entry.pw_dir),
               "XDG_RUNTIME_DIR=" + runtime,
               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"};
    run.env.insert(run.env.end(), config_.extra_env.begin(), config_.extra_env.end());
    if (uid != ::geteuid()) run.user = ChildUser{uid, entry.pw_gid};
    auto done = run_child(run);
    if (!done) return Error{done.error()};
    if (done->status != 0) {
      std::string why = done->err;
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      return Error{"gsettings failed: " +
                   (why.empty() ? "status " + std::to_string(done->status) : why)};
    }
    return std::move(done->out);
  }

  const GnomeConfig& config_;
  std::optional<uid_t> user_;
  std::map<std::string, ProxyConfig> staged_;
};

class GnomeNetPrefs final : public NetPrefs {
 public:
  explicit GnomeNetPrefs(GnomeConfig config) : config_(std::move(config)) {}
  Result<std::unique_ptr<NetPrefsSession>> open(std::string_view,
                                                std::optional<uid_t> user) override {
    return std::unique_ptr<NetPrefsSession>(std::make_unique<GnomeSession>(config_, user));
  }

 private:
  GnomeConfig config_;
};

}  // namespace

std::optional<json> parse_gvariant(std::string_view text) {
  Reader reader(text);
  auto value = reader.value();
  if (!value || !reader.at_end()) return std::nullopt;
  return value;
}

std::string format_gvariant(const json& value) {
  if (value.is_string()) return quote(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_array()) {
    if (value.empty()) return "@as []";
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      out += quote(value[i].is_string() ? value[i].get<std::string>() : "");
    }
    return out + "]";
  }
  return "''";
}

ProxyConfig config_from_gnome(const GnomeValues& values) {
  const std::string mode = text_of(values, setting(kSchema, "mode"));
  const std::string url = text_of(values, setting(kSchema, "autoconfig-url"));
  ProxyConfig config = json::object();
  for (const auto& [prefix, schema] : kManual) {
    const std::string p(prefix);
    const std::string host = text_of(values, setting(schema, "host"));
    const auto port = values.find(setting(schema, "port"));
    config[p + "Enable"] = mode == "manual" && !host.empty() ? 1 : 0;
    config[p + "Proxy"] = host;
    config[p + "Port"] =
        port != values.end() && port->second.is_number_integer() ? port->second : json(0);
  }
  const auto hosts = values.find(setting(kSchema, "ignore-hosts"));
  config["ExceptionsList"] = hosts != values.end() ? hosts->second : json::array();
  config["ProxyAutoConfigEnable"] = mode == "auto" && !url.empty() ? 1 : 0;
  config["ProxyAutoConfigURLString"] = url;
  config["ProxyAutoDiscoveryEnable"] = mode == "auto" && url.empty() ? 1 : 0;
  return config;
}

Result<GnomeValues> gnome_from_config(const ProxyConfig& config) {
  GnomeValues values;
  bool manual = false;
  for (const auto& [prefix, schema] : kManual) {
    const std::string p(prefix);
    const json host = config.value(p + "Proxy", json(""));
    const json port = config.value(p + "Port", json(0));
    if (!host.is_string()) return Error{p + "Proxy is not a text"};
    if (!port.is_number_integer() || port.get<std::int64_t>() < 0 ||
        port.get<std::int64_t>() > 65535)
      return Error{p + "Port is not a port number"};
    values[setting(schema, "host")] = host;
    values[setting(schema, "port")] = port.get<std::int64_t>();
    manual = manual || truthy(config, (p + "Enable").c_str());
  }
  const json hosts = config.value("ExceptionsList", json::array());
  if (!hosts.is_array()) return Error{"ExceptionsList is not a list"};
  for (const auto& h : hosts)
    if (!h.is_string()) return Error{"ExceptionsList holds a value that is not a text"};
  values[setting(kSchema, "ignore-hosts")] = hosts;
  const json url = config.value("ProxyAutoConfigURLString", json(""));
  if (!url.is_string()) return Error{"ProxyAutoConfigURLString is not a text"};
  values[setting(kSchema, "autoconfig-url")] = url;
  const bool automatic =
      truthy(config, "ProxyAutoConfigEnable") || truthy(config, "ProxyAutoDiscoveryEnable");
  values[setting(kSchema, "mode")] = manual ? "manual" : automatic ? "auto" : "none";
  return values;
}

std::unique_ptr<NetPrefs> gnome_net_prefs(GnomeConfig config) {
  return std::make_unique<GnomeNetPrefs>(std::move(config));
}

}  // namespace brelvo::helper
