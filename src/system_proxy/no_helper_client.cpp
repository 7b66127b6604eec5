#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "system_proxy/client.h"

namespace brelvo::system_proxy {

namespace {

constexpr std::string_view kHelperMissing =
    "系统代理助手仅支持已签名安装包。请使用正式安装的 Brelvo。";
constexpr std::string_view kHelperUnavailable =
    "助手不可用，系统代理恢复备份已保留。请在代理设置中批准助手后重试。";

class NoHelperClient final : public Client {
 public:
  explicit NoHelperClient(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  Result<> enable(std::string_view host, std::uint16_t port) override {
    if (host != kLoopbackHost || port == 0) return Error{std::string(kInvalidListenerText)};
    return Error{std::string(kHelperMissing)};
  }

  Result<> restore() override {
    std::error_code ec;
    const bool marker = std::filesystem::exists(data_dir_ / "system-proxy-session", ec);
    const bool backup = std::filesystem::exists(data_dir_ / "system-proxy-backup.json", ec);
    if (!marker && !backup) return {};
    return Error{std::string(kHelperUnavailable)};
  }

  Result<nlohmann::json> status() override { return nlohmann::json{{"status", "notInstalled"}}; }

  Result<> open_settings() override { return Error{std::string(kHelperMissing)}; }

 private:
  std::filesystem::path data_dir_;
};

}  // namespace

std::shared_ptr<Client> no_helper_client(std::filesystem::path data_dir) {
  return std::make_shared<NoHelperClient>(std::move(data_dir));
}

std::shared_ptr<Client> default_client() {
  auto dir = platform::data_dir();
  return no_helper_client(dir ? std::move(dir).value() : std::filesystem::path());
}

}  // namespace brelvo::system_proxy
