#include "proxy/upstream/upstream_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "proxy/tls/crypto_context.h"

namespace brelvo::proxy {
namespace {

namespace ssl = boost::asio::ssl;

void append_stat(std::string& out, const std::string& path) {
  struct stat st {};
  out += path;
  if (::stat(path.c_str(), &st) != 0) {
    out += "|-;";
    return;
  }
  out += '|' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
         std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ';';
}

// Everything the default verify paths are read from, as one comparable text.
std::string trust_store_fingerprint() {
  std::string out;
  const char* file_env = std::getenv(X509_get_default_cert_file_env());
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  out += file_env ? "F=" : "F-";
  append_stat(out, file_env ? file_env : X509_get_default_cert_file());
  out += dir_env ? "D=" : "D-";
  const std::string dirs = dir_env ? dir_env : X509_get_default_cert_dir();
  std::string_view rest = dirs;
  for (;;) {
    const auto colon = rest.find(':');
    append_stat(out, std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::shared_ptr<ssl::context> build_context(OSSL_LIB_CTX* library) {
  SSL_CTX* ctx = SSL_CTX_new_ex(library, nullptr, TLS_client_method());
  // The library's own failure to make one (out of memory) is thrown as the
  // generic constructor does.
  auto context = ctx ? std::make_shared<ssl::context>(ctx)
                     : std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx = context->native_handle();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Loader failures (a missing file or directory) leave the store as it is.
  SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();
  return context;
}

}  // namespace

std::shared_ptr<ssl::context> upstream_tls_context() {
  struct Loaded {
    std::string from;
    std::shared_ptr<ssl::context> context;
  };
  static std::mutex mutex;
  static std::array<Loaded, kMaxCryptoSlots> loaded;

  const std::size_t slot = crypto_slot();
  std::string fingerprint = trust_store_fingerprint();
  std::lock_guard lock(mutex);
  Loaded& mine = loaded[slot];
  if (!mine.context || fingerprint != mine.from) {
    mine.context = build_context(crypto_library(slot));
    mine.from = std::move(fingerprint);
  }
  return mine.context;
}

}  // namespace brelvo::proxy
