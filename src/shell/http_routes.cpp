#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace {

// The activation token of a second launch's {"activation": token}: none for
// another body, or for a text that is not a token (1 to 512 printable ASCII
// characters without blanks), which is then ignored.
std::string activation_of(const std::string& body) {
  if (body.empty()) return {};
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {};
  auto it = parsed.find("activation");
  if (it == parsed.end() || !it->is_string()) return {};
  std::string token = it->get<std::string>();
  if (token.empty() || token.size() > kMaxActivationToken) return {};
  for (const char c : token) {
    if (c < '!' || c > '~') return {};
  }
  return token;
}

constexpr std::string_view kNoSession =
    "<!doctype html><meta charset=\"utf-8\"><title>Brelvo</title>"
    "<p>Open Brelvo from its own window or the URL it printed.</p>\n";

bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

Response answer(const Core& core, const Request& request, http::status status,
                std::string_view content_type, std::string body) {
  Response res{status, request.version()};
  res.set(http::field::content_type, content_type);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  if (is_html(content_type)) {
    res.set("Content-Security-Policy", content_security_policy(core.port));
  }
  res.set(http::field::cache_control, "no-cache");
  res.body() = std::move(body);
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  return res;
}

Response text(const Core& core, const Request& request, http::status status,
              std::string_view message) {
  return answer(core, request, status, "text/plain; charset=utf-8", std::string(message) + "\n");
}

Response no_content(const Core& core, const Request& request) {
  Response res = answer(core, request, http::status::no_content, "text/plain; charset=utf-8", "");
  res.erase(http::field::content_type);
  res.erase(http::field::content_length);
  return res;
}

Response wrong_method(const Core& core, const Request& request, std::string_view allow) {
  Response res = text(core, request, http::status::method_not_allowed, "Method not allowed");
  res.set(http::field::allow, allow);
  return res;
}

Route respond(Response res) { return Route{std::move(res), {}}; }

// Whether `ticket` is a live one-time ticket; it is used up when it is.
bool take_ticket(Core& core, std::string_view ticket) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(core.ticket_mutex);
  bool taken = false;
  // Every ticket is compared, each in constant time.
  std::erase_if(core.tickets, [&](const auto& t) {
    const bool match = same_secret(ticket, t.first);
    if (match && t.second > now) taken = true;
    return match || t.second <= now;
  });
  return taken;
}

Route open_session(Core& core, const Request& request, std::string_view query) {
  if (request.method() != http::verb::get) return respond(wrong_method(core, request, "GET"));
  auto token = query_value(query, "token");
  auto ticket = query_value(query, "ticket");
  const bool allowed =
      token ? same_secret(*token, core.token) : ticket.has_value() && take_ticket(core, *ticket);
  if (!allowed)
    return respond(answer(core, request, http::status::forbidden, "text/html; charset=utf-8",
                          std::string(kNoSession)));
  std::string label = query_value(query, "window").value_or("main");
  auto url = core.window_url(label);
  if (!url) return respond(text(core, request, http::status::not_found, "No such window"));
  Response res = answer(core, request, http::status::found, "text/plain; charset=utf-8", "");
  res.set(http::field::location, *url);
  res.set(http::field::set_cookie,
          "brelvo_session=" + core.token + "; HttpOnly; SameSite=Strict; Path=/");
  res.prepare_payload();
  return respond(std::move(res));
}

Route windows_list(Core& core, const Request& request) {
  nlohmann::json body;
  {
    std::lock_guard lock(core.mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : core.records) list.push_back(r.to_json());
    body = {{"windows", std::move(list)}, {"menuLanguage", core.language}, {"menu", core.menu}};
  }
  return respond(answer(core, request, http::status::ok, "application/json",
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

Route choose_menu(Core& core, const Request& request) {
  nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return respond(
        text(core, request, http::status::bad_request, "The body must be a JSON object"));
  if (auto id = body.find("id"); id != body.end() && id->is_string()) {
    if (!core.choose_item(id->get<std::string>()))
      return respond(text(core, request, http::status::not_found, "No such menu item"));
    return respond(no_content(core, request));
  }
  auto role = body.find("role");
  if (role == body.end() || !role->is_string())
    return respond(
        text(core, request, http::status::bad_request, "The body needs an id or a role"));
  core.choose_role(role->get<std::string>());
  return respond(no_content(core, request));
}

Route close_window(Core& core, const Request& request, std::string_view label) {
  if (!core.has_window(label))
    return respond(text(core, request, http::status::not_found, "No such window"));
  core.request_close(std::string(label));
  return respond(no_content(core, request));
}

Route serve_asset(Core& core, const Request& request, std::string_view path) {
  if (request.method() != http::verb::get) return respond(wrong_method(core, request, "GET"));
  if (path == "/") path = "/index.html";
  auto it = core.assets.find(path);
  if (it == core.assets.end())
    return respond(text(core, request, http::status::not_found, "Not found"));
  const Asset& asset = *it->second;
  const bool gzip_ok = accepts_gzip(request[http::field::accept_encoding]);
  std::string body;
  bool gzipped = false;
  if (is_html(asset.content_type)) {
    auto page = core.patched.find(asset.path);
    if (page == core.patched.end()) {
      auto plain = gunzip(asset.gzip, asset.size);
      if (!plain)
        return respond(text(core, request, http::status::internal_server_error, plain.error()));
      auto patched = std::make_shared<Core::PatchedPage>();
      patched->plain = insert_bridge(plain.value());
      patched->gzip = gzip_bytes(patched->plain);
      page = core.patched.emplace(std::string(asset.path), std::move(patched)).first;
    }
    gzipped = gzip_ok;
    body = gzip_ok ? page->second->gzip : page->second->plain;
  } else if (gzip_ok) {
    body.assign(asset.gzip);
    gzipped = true;
  } else {
    auto plain = gunzip(asset.gzip, asset.size);
    if (!plain)
      return respond(text(core, request, http::status::internal_server_error, plain.error()));
    body = std::move(plain).value();
  }
  Response res = answer(core, request, http::status::ok, asset.content_type, std::move(body));
  if (gzipped) res.set(http::field::content_encoding, "gzip");
  res.set(http::field::vary, "Accept-Encoding");
  if (path.starts_with("/assets/"))
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  return respond(std::move(res));
}

}  // namespace

Route route_request(Core& core, const Request& request) {
  const std::string port = std::to_string(core.port);
  const std::string_view host = request[http::field::host];
  if (host != "127.0.0.1:" + port && host != "localhost:" + port)
    return respond(
        text(core, request, http::status::misdirected_request,
             "This server answers only to 127.0.0.1:" + port + " and localhost:" + port));

  std::string_view target = request.target();
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);

  if (path == "/__brelvo/open") return open_session(core, request, query);

  auto cookie = cookie_value(request[http::field::cookie], "brelvo_session");
  if (!cookie || !same_secret(*cookie, core.token))
    return respond(answer(core, request, http::status::forbidden, "text/html; charset=utf-8",
                          std::string(kNoSession)));

  const bool upgrade = beast::websocket::is_upgrade(request);
  if (upgrade || request.method() == http::verb::post) {
    const std::string own_origin = "http://" + std::string(host);
    if (request[http::field::origin] != own_origin)
      return respond(text(core, request, http::status::forbidden,
                          "Requests that change state must come from Brelvo's own page"));
  }

  if (path == "/__brelvo/ipc") {
    std::string label = query_value(query, "window").value_or("main");
    if (!core.has_window(label))
      return respond(text(core, request, http::status::not_found, "No such window"));
    if (!upgrade)
      return respond(text(core, request, http::status::upgrade_required,
                          "This address takes a WebSocket connection"));
    return Route{std::nullopt, std::move(label)};
  }
  if (path == "/__brelvo/bridge.js") {
    if (request.method() != http::verb::get) return respond(wrong_method(core, request, "GET"));
    return respond(answer(core, request, http::status::ok, "text/javascript; charset=utf-8",
                          std::string(bridge_script())));
  }
  if (path == "/__brelvo/windows") {
    if (request.method() != http::verb::get) return respond(wrong_method(core, request, "GET"));
    return windows_list(core, request);
  }
  if (path == "/__brelvo/menu") {
    if (request.method() != http::verb::post) return respond(wrong_method(core, request, "POST"));
    return choose_menu(core, request);
  }
  if (path == "/__brelvo/focus-main") {
    if (request.method() != http::verb::post) return respond(wrong_method(core, request, "POST"));
    core.on_main([options = core.options, activation = activation_of(request.body())] {
      if (options->on_second_instance) options->on_second_instance(activation);
    });
    return respond(no_content(core, request));
  }
  static constexpr std::string_view kWindowPrefix = "/__brelvo/window/";
  if (path.starts_with(kWindowPrefix) && path.ends_with("/close") &&
      path.size() > kWindowPrefix.size() + 6) {
    if (request.method() != http::verb::post) return respond(wrong_method(core, request, "POST"));
    std::string_view label =
        path.substr(kWindowPrefix.size(), path.size() - kWindowPrefix.size() - 6);
    return close_window(core, request, label);
  }
  if (path.starts_with("/__brelvo/"))
    return respond(text(core, request, http::status::not_found, "Not found"));
  return serve_asset(core, request, path);
}

}  // namespace brelvo::shell
