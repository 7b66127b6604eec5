#include "har/websocket_export.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "har/file_util.h"
#include "model/json_writer.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "store/store.h"

namespace brelvo::har::ws_export {
namespace {

// Writes `"key": ` at the given indentation, after a separator when needed.
class PrettyObject {
 public:
  PrettyObject(std::string& out, int level) : out_(out), level_(level) { out_ += "{"; }
  std::string& key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(2 * (level_ + 1), ' ');
    model::json::append_string(out_, name);
    out_ += ": ";
    return out_;
  }
  void string(std::string_view name, std::string_view value) {
    model::json::append_string(key(name), value);
  }
  void int64(std::string_view name, std::int64_t value) {
    model::json::append_int(key(name), value);
  }
  void uint(std::string_view name, std::uint64_t value) {
    model::json::append_uint(key(name), value);
  }
  void boolean(std::string_view name, bool value) { model::json::append_bool(key(name), value); }
  void close() {
    if (!first_) {
      out_ += "\n";
      out_.append(2 * level_, ' ');
    }
    out_ += "}";
  }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

// Writes all of `bytes` to the open temporary file and syncs it.
Result<> write_synced(int fd, std::string_view bytes, const std::string& temp) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"Cannot write " + temp + ": " + platform::os_error_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0)
    return Error{"Cannot write " + temp + ": " + platform::os_error_text(errno)};
  return {};
}

}  // namespace

std::string WsExport::pretty() const {
  std::string out;
  PrettyObject root(out, 0);
  {
    PrettyObject f(root.key("flow"), 1);
    f.string("method", flow.method);
    f.string("host", flow.host);
    f.string("path", flow.path);
    f.int64("startedAt", flow.started_at);
    f.close();
  }
  std::string& list = root.key("messages");
  if (messages.empty()) {
    list += "[]";
  } else {
    list += "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
      list += i ? ",\n    " : "\n    ";
      const WsMessageExport& m = messages[i];
      PrettyObject o(list, 2);
      o.string("direction", m.direction);
      o.string("kind", m.kind);
      o.int64("startedAt", m.started_at);
      o.uint("size", m.size);
      o.string("payloadEncoding", m.payload_encoding);
      o.boolean("compressed", m.compressed);
      o.string("payload", m.payload);
      o.boolean("truncated", m.truncated);
      o.close();
    }
    list += "\n  ]";
  }
  root.close();
  return out;
}

WsMessageExport message_export(const model::WebSocketMessage& message) {
  return WsMessageExport{
      message.direction,        message.kind,       message.started_at, message.size,
      message.payload_encoding, message.compressed, message.payload,    message.truncated};
}

std::string WsExportResult::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  w.uint("exported", exported);
  w.string("path", path);
  w.close();
  return out;
}

std::string temporary_path(std::string_view target) {
  std::string base(target);
  // A trailing separator does not make the last component a directory name
  // of its own: "/a/b/" names b.
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::filesystem::path path(base);
  path.replace_extension("json.tmp");
  return path.string();
}

}  // namespace brelvo::har::ws_export

namespace brelvo::har {

Result<ws_export::WsExportResult> export_ws_messages(store::Store& store, std::string_view path,
                                                     std::string_view flow_id) {
  const std::string target(platform::trim_unicode_whitespace(path));
  if (target.empty()) return Error{"Export path is required"};
  if (!std::filesystem::path(target).is_absolute())
    return Error{"Export path must be an absolute file path"};

  auto flows = store.flows_by_ids({std::string(flow_id)});
  if (!flows) return std::move(flows).take_error();
  if (flows->empty()) return Error{"flow " + std::string(flow_id) + " not found"};
  const model::Flow& flow = flows->front();

  auto messages = store.websocket_messages(flow_id);
  if (!messages) return std::move(messages).take_error();
  if (messages->empty())
    return Error{"No WebSocket messages to export for flow " + std::string(flow_id)};

  ws_export::WsExport file;
  file.flow = {flow.method, flow.host, flow.path, flow.started_at};
  file.messages.reserve(messages->size());
  for (const auto& m : *messages) file.messages.push_back(ws_export::message_export(m));
  const std::string bytes = file.pretty();

  const std::string temp = ws_export::temporary_path(target);
  auto created = platform::create_exclusive(temp, 0600);
  if (!created) return Error{"Cannot write " + temp + ": " + os_reason(created.error(), temp)};
  const int fd = created.value();
  auto written = ws_export::write_synced(fd, bytes, temp);
  if (::close(fd) != 0 && written) {
    written = Error{"Cannot write " + temp + ": " + platform::os_error_text(errno)};
  }
  if (!written) {
    ::unlink(temp.c_str());
    return std::move(written).take_error();
  }
  // As a failed rename does, a refused target keeps the finished file.
  if (auto replaceable = platform::check_replaceable(target); !replaceable)
    return Error{"Cannot finalize " + target + ": " + os_reason(replaceable.error(), target)};
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return Error{"Cannot finalize " + target + ": " + platform::os_error_text(errno)};
  return ws_export::WsExportResult{file.messages.size(), target};
}

}  // namespace brelvo::har
