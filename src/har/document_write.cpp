// Writing the HAR records, and the name/value list builders.
#include "har/document.h"
#include "model/json_writer.h"
#include "platform/url/url.h"

namespace brelvo::har {
namespace {

using model::json::Writer;

// Two spaces per level.
constexpr int kIndent = 2;

void optional_string(Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void optional_integer(Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
  w.key(key);
  if (value) {
    w.integer(*value);
  } else {
    w.null();
  }
}

void optional_number(Writer& w, std::string_view key, const std::optional<double>& value) {
  w.key(key);
  if (value) {
    w.number(*value);
  } else {
    w.null();
  }
}

void name_values(Writer& w, std::string_view key, const std::vector<HarNameValue>& list) {
  w.key(key);
  w.begin_array();
  for (const HarNameValue& pair : list) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(pair.name);
    w.key("value");
    w.string(pair.value);
    w.end_object();
  }
  w.end_array();
}

void post_data(Writer& w, const HarPostData& post) {
  w.begin_object();
  w.key("mimeType");
  w.string(post.mime_type);
  optional_string(w, "text", post.text);
  if (post.encoding) {
    w.key("encoding");
    w.string(*post.encoding);
  }
  name_values(w, "params", post.params);
  w.end_object();
}

void request(Writer& w, const HarRequest& r) {
  w.begin_object();
  w.key("method");
  w.string(r.method);
  w.key("url");
  w.string(r.url);
  w.key("httpVersion");
  w.string(r.http_version);
  name_values(w, "cookies", r.cookies);
  name_values(w, "headers", r.headers);
  name_values(w, "queryString", r.query_string);
  w.key("postData");
  if (r.post_data) {
    post_data(w, *r.post_data);
  } else {
    w.null();
  }
  w.key("headersSize");
  w.integer(r.headers_size);
  w.key("bodySize");
  w.integer(r.body_size);
  w.end_object();
}

void content(Writer& w, const HarContent& c) {
  w.begin_object();
  w.key("size");
  w.integer(c.size);
  w.key("mimeType");
  w.string(c.mime_type);
  optional_string(w, "text", c.text);
  optional_string(w, "encoding", c.encoding);
  optional_string(w, "comment", c.comment);
  w.end_object();
}

void response(Writer& w, const HarResponse& r) {
  w.begin_object();
  w.key("status");
  w.integer(r.status);
  w.key("statusText");
  w.string(r.status_text);
  w.key("httpVersion");
  w.string(r.http_version);
  name_values(w, "cookies", r.cookies);
  name_values(w, "headers", r.headers);
  w.key("content");
  content(w, r.content);
  w.key("redirectURL");
  w.string(r.redirect_url);
  w.key("headersSize");
  w.integer(r.headers_size);
  w.key("bodySize");
  w.integer(r.body_size);
  optional_string(w, "comment", r.comment);
  w.end_object();
}

void timings(Writer& w, const HarTimings& t) {
  w.begin_object();
  w.key("blocked");
  w.number(t.blocked);
  w.key("dns");
  w.number(t.dns);
  w.key("connect");
  w.number(t.connect);
  w.key("send");
  w.number(t.send);
  w.key("wait");
  w.number(t.wait);
  w.key("receive");
  w.number(t.receive);
  optional_number(w, "ssl", t.ssl);
  w.end_object();
}

void meta(Writer& w, const BrelvoMeta& m) {
  w.begin_object();
  optional_integer(w, "startedAt", m.started_at);
  optional_integer(w, "durationMs", m.duration_ms);
  optional_integer(w, "requestSize", m.request_size);
  optional_integer(w, "responseSize", m.response_size);
  optional_string(w, "origin", m.origin);
  optional_string(w, "error", m.error);
  w.key("websocket");
  if (m.websocket) {
    w.boolean(*m.websocket);
  } else {
    w.null();
  }
  w.end_object();
}

void entry(Writer& w, const HarEntry& e) {
  w.begin_object();
  w.key("startedDateTime");
  w.string(e.started_date_time);
  optional_number(w, "time", e.time);
  w.key("request");
  request(w, e.request);
  w.key("response");
  response(w, e.response);
  w.key("cache");
  w.value(e.cache);
  w.key("timings");
  timings(w, e.timings);
  optional_string(w, "serverIPAddress", e.server_ip_address);
  optional_string(w, "connection", e.connection);
  optional_string(w, "comment", e.comment);
  w.key("_brelvo");
  if (e.brelvo) {
    meta(w, *e.brelvo);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace

void write_entry(std::string& out, const HarEntry& e) {
  Writer w(out, kIndent);
  entry(w, e);
}

void write_har(std::string& out, const Har& har) {
  Writer w(out, kIndent);
  w.begin_object();
  w.key("log");
  w.begin_object();
  w.key("version");
  w.string(har.log.version);
  w.key("creator");
  if (har.log.creator) {
    w.begin_object();
    w.key("name");
    w.string(har.log.creator->name);
    w.key("version");
    w.string(har.log.creator->version);
    w.end_object();
  } else {
    w.null();
  }
  w.key("entries");
  w.begin_array();
  for (const HarEntry& e : har.log.entries) {
    w.element();
    entry(w, e);
  }
  w.end_array();
  optional_string(w, "comment", har.log.comment);
  w.end_object();
  w.end_object();
}

std::vector<HarNameValue> named(const model::HeaderList& headers) {
  std::vector<HarNameValue> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

std::vector<HarNameValue> query_string(std::optional<std::string_view> query) {
  std::vector<HarNameValue> out;
  if (!query) return out;
  for (auto& [name, value] : platform::url::parse_form_urlencoded(*query))
    out.push_back({std::move(name), std::move(value)});
  return out;
}

model::HeaderList pairs(const std::vector<HarNameValue>& list) {
  model::HeaderList out;
  out.reserve(list.size());
  for (const HarNameValue& pair : list) out.emplace_back(pair.name, pair.value);
  return out;
}

model::HeaderList pairs(std::vector<HarNameValue>&& list) {
  model::HeaderList out;
  out.reserve(list.size());
  for (HarNameValue& pair : list) out.emplace_back(std::move(pair.name), std::move(pair.value));
  return out;
}

}  // namespace brelvo::har
