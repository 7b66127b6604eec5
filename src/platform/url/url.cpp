// The basic URL parser of the WHATWG URL Standard as one state machine over
// the input bytes. States that only collect text (authority, host, port,
// path segment, query, fragment) find the end of their run first and copy it
// in one piece; the result is the same as stepping one code point at a time.
#include "platform/url/url.h"

#include <cstddef>
#include <limits>
#include <string>

#include "platform/url/encoding.h"
#include "platform/url/host.h"

namespace brelvo::platform::url {
namespace {

using detail::EncodeSet;
using detail::HostError;

enum class Failure {
  kEmptyHost,
  kIdna,
  kPort,
  kIpv4,
  kIpv6,
  kDomainCharacter,
  kNoBase,
  kOpaqueBase,
};

const char* failure_text(Failure failure) {
  switch (failure) {
    case Failure::kEmptyHost:
      return "empty host";
    case Failure::kIdna:
      return "invalid international domain name";
    case Failure::kPort:
      return "invalid port number";
    case Failure::kIpv4:
      return "invalid IPv4 address";
    case Failure::kIpv6:
      return "invalid IPv6 address";
    case Failure::kDomainCharacter:
      return "invalid domain character";
    case Failure::kNoBase:
      return "relative URL without a base";
    case Failure::kOpaqueBase:
      return "relative URL with a cannot-be-a-base base";
  }
  return "invalid URL";
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

class Parser {
 public:
  Parser(std::string_view input, const Url* base)
      : in_(input), n_(static_cast<std::ptrdiff_t>(input.size())), base_(base) {}

  // Runs the state machine; on success the result is in `url`.
  std::optional<Failure> run();

  Url url;

 private:
  int at(std::ptrdiff_t i) const {
    return i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  std::string_view from(std::ptrdiff_t i) const {
    return i < n_ ? in_.substr(static_cast<std::size_t>(i)) : std::string_view();
  }
  // A path, query or fragment delimiter ("\" only for special URLs).
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

  void set_scheme(std::string_view scheme) {
    url.scheme = scheme;
    scheme_changed();
  }
  void scheme_changed() {
    special_ = is_special_scheme(url.scheme);
    file_ = url.scheme == "file";
  }
  void copy_authority_from_base() {
    url.username = base_->username;
    url.password = base_->password;
    url.host = base_->host;
    url.port = base_->port;
  }
  void shorten_path();
  void set_credentials(std::string_view userinfo);
  std::optional<Failure> set_host(std::string_view text);
  // Ends the path segment that url.path holds from segment_start_ on: drops
  // or applies a dot segment, normalizes a drive letter. `c` ends it.
  void end_segment(int c);

  std::string_view in_;
  std::ptrdiff_t n_;
  const Url* base_;
  bool special_ = false;
  bool file_ = false;
  // url.path is kept serialized ("/" before every segment); the segment
  // being read starts at segment_start_ while segment_open_.
  bool segment_open_ = false;
  std::size_t segment_start_ = 0;
};

void Parser::shorten_path() {
  std::string& path = url.path;
  if (file_ && path.size() == 3 && path[0] == '/' &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  if (const auto slash = path.rfind('/'); slash != std::string::npos) path.resize(slash);
}

void Parser::set_credentials(std::string_view userinfo) {
  // Every "@" but the last belongs to the credentials (and is encoded); the
  // first ":" separates the password.
  const auto colon = userinfo.find(':');
  detail::append_encoded(url.username, userinfo.substr(0, colon), detail::kUserinfoSet);
  if (colon != std::string_view::npos) {
    detail::append_encoded(url.password, userinfo.substr(colon + 1), detail::kUserinfoSet);
  }
}

std::optional<Failure> Parser::set_host(std::string_view text) {
  std::string host;
  switch (detail::parse_host(text, !special_, host)) {
    case HostError::kNone:
      break;
    case HostError::kIdna:
      return Failure::kIdna;
    case HostError::kIpv4:
      return Failure::kIpv4;
    case HostError::kIpv6:
      return Failure::kIpv6;
    case HostError::kForbiddenCharacter:
      return Failure::kDomainCharacter;
  }
  url.host = std::move(host);
  return std::nullopt;
}

void Parser::end_segment(int c) {
  std::string& path = url.path;
  if (!segment_open_) {
    path += '/';
    segment_start_ = path.size();
  }
  segment_open_ = false;
  const std::string_view segment = std::string_view(path).substr(segment_start_);
  if (is_double_dot_segment(segment)) {
    path.resize(segment_start_ - 1);
    shorten_path();
    if (!is_slash(c)) path += '/';
  } else if (is_single_dot_segment(segment)) {
    path.resize(segment_start_ - 1);
    if (!is_slash(c)) path += '/';
  } else if (file_ && segment_start_ == 1 && is_windows_drive_letter(segment)) {
    path[segment_start_ + 1] = ':';
  }
}

std::optional<Failure> Parser::run() {
  State state = State::kSchemeStart;
  std::ptrdiff_t p = 0;
  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          url.scheme.push_back(to_lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          url.scheme.push_back(to_lower(c));
        } else if (c == ':') {
          scheme_changed();
          if (file_) {
            state = State::kFile;
          } else if (special_ && base_ != nullptr && base_->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a relative URL.
          url.scheme.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (base_ == nullptr) return Failure::kNoBase;
        if (base_->opaque_path) {
          if (c != '#') return Failure::kOpaqueBase;
          set_scheme(base_->scheme);
          url.path = base_->path;
          url.opaque_path = true;
          url.query = base_->query;
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base_->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme);
        if (is_slash(c)) {
          state = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url.path = base_->path;
          url.query = base_->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from_base();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority: {
        // The authority runs to the first delimiter; credentials are what
        // precedes its last "@".
        std::ptrdiff_t end = p;
        std::ptrdiff_t last_at = -1;
        for (; end < n_; ++end) {
          const int ch = at(end);
          if (ch == '?' || ch == '#' || is_slash(ch)) break;
          if (ch == '@') last_at = end;
        }
        if (last_at >= 0) {
          if (last_at + 1 == end) return Failure::kEmptyHost;
          set_credentials(
              in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(last_at - p)));
          p = last_at;
        } else {
          --p;
        }
        state = State::kHost;
        break;
      }

      case State::kHost: {
        std::ptrdiff_t end = p;
        bool inside_brackets = false;
        for (; end < n_; ++end) {
          const int ch = at(end);
          if ((ch == ':' && !inside_brackets) || ch == '?' || ch == '#' || is_slash(ch)) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        const std::string_view text =
            in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        if (at(end) == ':') {
          if (text.empty()) return Failure::kEmptyHost;
          if (auto failure = set_host(text)) return failure;
          p = end;
          state = State::kPort;
        } else {
          if (special_ && text.empty()) return Failure::kEmptyHost;
          if (auto failure = set_host(text)) return failure;
          p = end - 1;
          state = State::kPathStart;
        }
        break;
      }

      case State::kPort: {
        std::ptrdiff_t end = p;
        std::uint32_t port = 0;
        for (; end < n_ && is_digit(at(end)); ++end) {
          if (port <= 65535) port = port * 10 + static_cast<std::uint32_t>(at(end) - '0');
        }
        const int next = at(end);
        if (next != kEof && next != '?' && next != '#' && !is_slash(next)) return Failure::kPort;
        if (end > p) {
          if (port > 65535) return Failure::kPort;
          if (default_port(url.scheme) == port) {
            url.port.reset();
          } else {
            url.port = static_cast<std::uint16_t>(port);
          }
        }
        p = end - 1;
        state = State::kPathStart;
        break;
      }

      case State::kFile:
        set_scheme("file");
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url.host = base_->host;
          url.path = base_->path;
          url.query = base_->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten_path();
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url.host = base_->host;
            // "/x" against "file:///C:/a" stays on drive C:.
            const std::string_view base_path = base_->path;
            const std::string_view first = base_path.substr(0, base_path.find('/', 1));
            if (!starts_with_windows_drive_letter(from(p)) && first.size() == 3 &&
                is_normalized_windows_drive_letter(first.substr(1))) {
              url.path = first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost: {
        std::ptrdiff_t end = p;
        while (end < n_ && at(end) != '/' && at(end) != '\\' && at(end) != '?' && at(end) != '#')
          ++end;
        const std::string_view text =
            in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        p = end - 1;
        if (is_windows_drive_letter(text)) {
          // "file://C:/x": the drive letter is the first path segment.
          url.path += '/';
          segment_start_ = url.path.size();
          segment_open_ = true;
          url.path += text;
          state = State::kPath;
        } else if (text.empty()) {
          url.host.emplace();
          state = State::kPathStart;
        } else {
          if (auto failure = set_host(text)) return failure;
          if (url.host == "localhost") url.host.emplace();
          state = State::kPathStart;
        }
        break;
      }

      case State::kPathStart:
        if (special_) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        if (!segment_open_) {
          url.path += '/';
          segment_start_ = url.path.size();
          segment_open_ = true;
        }
        std::ptrdiff_t end = p;
        while (end < n_ && at(end) != '?' && at(end) != '#' && !is_slash(at(end))) ++end;
        detail::append_encoded(
            url.path, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
            detail::kPathSet);
        p = end;
        const int ch = at(p);
        end_segment(ch);
        if (ch == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (ch == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        }
        break;
      }

      case State::kOpaquePath: {
        std::ptrdiff_t end = p;
        while (end < n_ && at(end) != '?' && at(end) != '#') ++end;
        detail::append_encoded(
            url.path, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
            detail::kC0ControlSet);
        p = end;
        if (p < n_) {
          // A space right before the query or fragment is encoded, so that
          // it survives a round trip.
          if (!url.path.empty() && url.path.back() == ' ') {
            url.path.pop_back();
            url.path += "%20";
          }
          if (at(p) == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else {
            url.fragment.emplace();
            state = State::kFragment;
          }
        }
        break;
      }

      case State::kQuery: {
        std::ptrdiff_t end = p;
        while (end < n_ && at(end) != '#') ++end;
        detail::append_encoded(
            *url.query, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
            special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
        p = end;
        if (p < n_) {
          url.fragment.emplace();
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        detail::append_encoded(*url.fragment, from(p), detail::kFragmentSet);
        p = n_;
        break;
    }
    if (p >= n_) break;
    ++p;
  }
  return std::nullopt;
}

bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }
bool is_tab_or_newline(char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_known_default() const {
  return port ? port : default_port(scheme);
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
              path.size() + (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Keeps "web+demo:/.//x" from reading back as a URL with host "x".
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

Result<Url> parse(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error{"URLs more than 4 GB are not supported"};
  }
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string without_tabs;
  for (char ch : input) {
    if (is_tab_or_newline(ch)) {
      without_tabs.reserve(input.size());
      for (char kept : input) {
        if (!is_tab_or_newline(kept)) without_tabs += kept;
      }
      input = without_tabs;
      break;
    }
  }
  Parser parser(input, base);
  if (auto failure = parser.run()) return Error{failure_text(*failure)};
  return std::move(parser.url);
}

}  // namespace brelvo::platform::url
