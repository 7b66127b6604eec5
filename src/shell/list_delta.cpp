#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "shell/shell_impl.h"

namespace brelvo::shell {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Items walked in a row, none of them the earlier item expected next, before
// the earlier items are looked up by id to find the place again.
constexpr std::size_t kWalkedBeforeLookup = 32;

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
//
// `earlier`, when given, holds the items of an earlier text of the same list:
// most items of a polled list come back byte for byte, in the same order, so
// an item whose bytes equal the earlier item expected at its place is taken
// as that item without walking it (the same bytes are the same object with
// its id at the same offset). Others are walked; a walked item that is the
// expected one changed moves the expectation on by one, and after a run of
// walked items the expectation moves to the item after the last one walked,
// when the earlier text holds it.
std::size_t read_items(std::string_view text, std::size_t at, std::vector<ListedItem>& items,
                       const std::vector<ListedItem>* earlier) {
  std::size_t expected = 0;  // index in *earlier of the item expected next
  std::size_t walked = 0;    // items walked since the last one found in *earlier
  std::unordered_map<std::string_view, std::size_t> earlier_at;  // id -> index, made when needed
  std::size_t i = skip_space(text, at + 1);
  if (i < text.size() && text[i] == ']') return i + 1;
  for (;;) {
    if (i >= text.size() || text[i] != '{') return kNone;
    std::string_view id;
    std::size_t end = kNone;
    if (earlier && expected < earlier->size()) {
      const ListedItem& known = (*earlier)[expected];
      if (text.size() - i >= known.text.size() &&
          std::memcmp(text.data() + i, known.text.data(), known.text.size()) == 0) {
        id = text.substr(i + static_cast<std::size_t>(known.id.data() - known.text.data()),
                         known.id.size());
        end = i + known.text.size();
        ++expected;
        walked = 0;
      }
    }
    if (end == kNone) {
      end = walk_object(text, i, [&](std::string_view key, std::size_t from, std::size_t to) {
        if (key != R"("id")") return true;
        id = text.substr(from, to - from);
        return true;
      });
      if (end == kNone) return kNone;
      // An id with escapes could spell another id's text differently.
      if (id.size() < 2 || id.front() != '"' || id.find('\\') != kNone) return kNone;
      if (earlier) {
        if (expected < earlier->size() && (*earlier)[expected].id == id) {
          ++expected;  // changed in its place
          walked = 0;
        } else if (++walked > kWalkedBeforeLookup) {
          // New items come first and few at a time; this many walked in a
          // row means the expected item was removed or moved.
          if (earlier_at.empty()) {
            earlier_at.reserve(earlier->size());
            for (std::size_t k = 0; k < earlier->size(); ++k)
              earlier_at.emplace((*earlier)[k].id, k);
          }
          if (auto known = earlier_at.find(id); known != earlier_at.end()) {
            expected = known->second + 1;
            walked = 0;
          }
        }
      }
    }
    items.push_back({id, text.substr(i, end - i)});
    i = skip_space(text, end);
    if (i >= text.size()) return kNone;
    if (text[i] == ']') return i + 1;
    if (text[i] != ',') return kNone;
    i = skip_space(text, i + 1);
  }
}

// The '[' of the first member of the object at `at` (its '{') whose value is
// an array, or kNone when there is none or the members before it are
// malformed. The array itself is left for read_items to walk.
std::size_t first_array_member(std::string_view text, std::size_t at) {
  std::size_t i = skip_space(text, at + 1);
  while (i < text.size() && text[i] == '"') {
    const std::size_t key_end = string_end(text, i);
    if (key_end == kNone) return kNone;
    i = skip_space(text, key_end);
    if (i >= text.size() || text[i] != ':') return kNone;
    const std::size_t value_at = skip_space(text, i + 1);
    if (value_at < text.size() && text[value_at] == '[') return value_at;
    const std::size_t end = value_end(text, value_at);
    if (end == kNone) return kNone;
    i = skip_space(text, end);
    if (i >= text.size() || text[i] != ',') return kNone;
    i = skip_space(text, i + 1);
  }
  return kNone;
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

ListedText::ListedText(std::string value, const ListedText* earlier) : text(std::move(value)) {
  const std::string_view all = text;
  std::size_t at = skip_space(all, 0);
  if (at >= all.size()) return;
  std::size_t list_at = kNone;
  if (all[at] == '[') {
    list_at = at;
  } else if (all[at] == '{') {
    list_at = first_array_member(all, at);
  }
  if (list_at == kNone) return;
  std::vector<ListedItem> read;
  const std::size_t list_end =
      read_items(all, list_at, read, earlier && earlier->listed ? &earlier->items : nullptr);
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

}  // namespace brelvo::shell
