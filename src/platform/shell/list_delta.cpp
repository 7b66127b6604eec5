#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/shell/shell_impl.h"

namespace brelvo::platform::shell {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end of the string literal that starts at `at` (its opening quote), or
// kNone when it is not closed.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size();) {
    const void* found = std::memchr(text.data() + i, '"', text.size() - i);
    if (found == nullptr) return kNone;
    std::size_t quote = static_cast<const char*>(found) - text.data();
    std::size_t slashes = 0;
    while (quote - slashes > at && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return kNone;
}

// The end of the JSON value that starts at `at`, or kNone when malformed.
// Containers are matched by their brackets, not checked member by member.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first == '{' || first == '[') {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == kNone) return kNone;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return kNone;
  }
  std::size_t i = at;
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != ']' &&
         text[i] != '}')
    ++i;
  return i == at ? kNone : i;
}

// Walks the members of the object at `at` (its '{'), calling
// `member(key, value_at, value_end)` with the key's literal (quotes
// included); `member` returns false to stop early, which returns kNone.
// Returns the object's end, or kNone when malformed.
template <class Member>
std::size_t walk_object(std::string_view text, std::size_t at, Member member) {
  std::size_t i = skip_space(text, at + 1);
  if (i < text.size() && text[i] == '}') return i + 1;
  for (;;) {
    if (i >= text.size() || text[i] != '"') return kNone;
    const std::size_t key_end = string_end(text, i);
    if (key_end == kNone) return kNone;
    const std::string_view key = text.substr(i, key_end - i);
    i = skip_space(text, key_end);
    if (i >= text.size() || text[i] != ':') return kNone;
    const std::size_t value_at = skip_space(text, i + 1);
    const std::size_t end = value_end(text, value_at);
    if (end == kNone) return kNone;
    if (!member(key, value_at, end)) return kNone;
    i = skip_space(text, end);
    if (i >= text.size()) return kNone;
    if (text[i] == '}') return i + 1;
    if (text[i] != ',') return kNone;
    i = skip_space(text, i + 1);
  }
}

// Reads the array at `at` into `items`; returns its end or kNone when it is
// not an array of objects that each carry a plain string "id".
std::size_t read_items(std::string_view text, std::size_t at, std::vector<ListedItem>& items) {
  std::size_t i = skip_space(text, at + 1);
  if (i < text.size() && text[i] == ']') return i + 1;
  for (;;) {
    if (i >= text.size() || text[i] != '{') return kNone;
    std::string_view id;
    const std::size_t end =
        walk_object(text, i, [&](std::string_view key, std::size_t from, std::size_t to) {
          if (key != R"("id")") return true;
          id = text.substr(from, to - from);
          return true;
        });
    if (end == kNone) return kNone;
    // An id with escapes could spell another id's text differently.
    if (id.size() < 2 || id.front() != '"' || id.find('\\') != kNone) return kNone;
    items.push_back({id, text.substr(i, end - i)});
    i = skip_space(text, end);
    if (i >= text.size()) return kNone;
    if (text[i] == ']') return i + 1;
    if (text[i] != ',') return kNone;
    i = skip_space(text, i + 1);
  }
}

void append_list(std::string& out, const std::vector<std::string_view>& parts) {
  out.push_back('[');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(',');
    out.append(parts[i]);
  }
  out.push_back(']');
}

}  // namespace

ListedText::ListedText(std::string value) : text(std::move(value)) {
  const std::string_view all = text;
  std::size_t at = skip_space(all, 0);
  if (at >= all.size()) return;
  std::size_t list_at = kNone;
  if (all[at] == '[') {
    list_at = at;
  } else if (all[at] == '{') {
    walk_object(all, at, [&](std::string_view, std::size_t from, std::size_t) {
      if (all[from] != '[') return true;
      list_at = from;
      return false;
    });
  }
  if (list_at == kNone) return;
  std::vector<ListedItem> read;
  const std::size_t list_end = read_items(all, list_at, read);
  if (list_end == kNone) return;
  items = std::move(read);
  before = all.substr(0, list_at);
  after = all.substr(list_end);
  listed = true;
}

std::optional<std::string> list_delta(const ListedText& was, const ListedText& now) {
  if (!was.listed || !now.listed || was.before != now.before || was.after != now.after)
    return std::nullopt;
  std::unordered_map<std::string_view, std::string_view> old_items;
  old_items.reserve(was.items.size());
  for (const ListedItem& item : was.items) {
    if (!old_items.emplace(item.id, item.text).second) return std::nullopt;
  }
  std::unordered_set<std::string_view> new_ids;
  new_ids.reserve(now.items.size());
  std::vector<std::string_view> added, updated, added_ids;
  for (const ListedItem& item : now.items) {
    if (!new_ids.insert(item.id).second) return std::nullopt;
    auto old = old_items.find(item.id);
    if (old == old_items.end()) {
      added.push_back(item.text);
      added_ids.push_back(item.id);
    } else if (old->second != item.text) {
      updated.push_back(item.text);
    }
  }
  std::vector<std::string_view> removed, kept;
  for (const ListedItem& item : was.items) {
    (new_ids.count(item.id) ? kept : removed).push_back(item.id);
  }
  // The order the page makes without being told: the added items, then the
  // kept ones as they were.
  bool same_order = true;
  for (std::size_t i = 0; i < now.items.size() && same_order; ++i) {
    const std::string_view expected =
        i < added_ids.size() ? added_ids[i] : kept[i - added_ids.size()];
    same_order = now.items[i].id == expected;
  }
  std::string out;
  out.append(R"({"add":)");
  append_list(out, added);
  out.append(R"(,"update":)");
  append_list(out, updated);
  out.append(R"(,"remove":)");
  append_list(out, removed);
  if (!same_order) {
    std::vector<std::string_view> order;
    order.reserve(now.items.size());
    for (const ListedItem& item : now.items) order.push_back(item.id);
    out.append(R"(,"order":)");
    append_list(out, order);
  }
  out.push_back('}');
  // A delta as large as the value saves nothing.
  if (out.size() >= now.text.size()) return std::nullopt;
  return out;
}

}  // namespace brelvo::platform::shell
