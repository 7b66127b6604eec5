#include "system_proxy/settings_page.h"

#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_write.h"
#include "platform/process.h"

namespace brelvo::system_proxy {
namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The word as a POSIX shell reads it back unchanged: as it is when it holds
// only safe characters, else in single quotes.
std::string shell_word(std::string_view word) {
  const std::string_view safe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,=@%";
  if (!word.empty() && word.find_first_not_of(safe) == std::string_view::npos)
    return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string enable_command() { return "sudo systemctl enable --now " + std::string(kSocketUnit); }

std::string install_command(const std::filesystem::path& app_path) {
  return "sudo packaging/install-helper --app " + shell_word(app_path.string());
}

std::string settings_page_html(ServiceState state, const std::filesystem::path& app_path) {
  std::string body;
  switch (state) {
    case ServiceState::requires_approval:
      body =
          "<p>Brelvo 系统代理助手已安装，但尚未启用。请在终端中运行下面的命令启用它：</p>\n"
          "<p>The Brelvo system proxy helper is installed but not enabled. Enable it by running "
          "this command in a terminal:</p>\n"
          "<pre>" +
          html_escape(enable_command()) + "</pre>\n";
      break;
    case ServiceState::not_installed:
      body =
          "<p>Brelvo 系统代理助手尚未安装。请在 Brelvo 源码目录中运行下面的命令安装并启用它：</p>\n"
          "<p>The Brelvo system proxy helper is not installed. Install and enable it by running "
          "this command in Brelvo's source directory:</p>\n"
          "<pre>" +
          html_escape(install_command(app_path)) +
          "</pre>\n"
          "<p>安装后若助手仍未启用 / If the helper is installed but not enabled:</p>\n"
          "<pre>" +
          html_escape(enable_command()) + "</pre>\n";
      break;
    case ServiceState::ready:
      body =
          "<p>Brelvo 系统代理助手已安装并启用，无需其他操作。</p>\n"
          "<p>The Brelvo system proxy helper is installed and enabled; nothing is left to "
          "do.</p>\n";
      break;
  }
  return "<!DOCTYPE html>\n<html lang=\"zh\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Brelvo 系统代理助手 / System proxy helper</title>\n</head>\n<body>\n"
         "<h1>Brelvo 系统代理助手 / System proxy helper</h1>\n" +
         body + "</body>\n</html>\n";
}

Result<std::filesystem::path> open_settings_page(const std::filesystem::path& dir,
                                                 const std::string& opener, ServiceState state,
                                                 const std::filesystem::path& app_path) {
  std::filesystem::path page = dir / "system-proxy-helper.html";
  if (auto written = platform::write_file_atomic(page, settings_page_html(state, app_path), 0600);
      !written)
    return Error{written.error()};
  try {
    std::thread([opener, argument = page.string()] {
      (void)platform::run_process(opener, std::vector<std::string>{argument});
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the opener: the page stays for the user to open.
  }
  return page;
}

}  // namespace brelvo::system_proxy
