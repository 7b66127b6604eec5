#pragma once
// Compact JSON writing: no white space between tokens, ":" after keys, ","
// between members and elements. Strings escape exactly 34 characters: '"'
// and '\' as a backslash and the character; U+0008, U+0009, U+000A, U+000C
// and U+000D as \b \t \n \f \r; every other character below U+0020 as \u00XX
// (lower-case hex). Everything else, DEL and non-ASCII included, is written
// as its UTF-8 bytes.
//
// The output is always valid UTF-8: bytes of a string that are not valid
// UTF-8 (a header value straight from the wire, say) are written lossily,
// each maximal invalid subpart as one U+FFFD, so that everything written
// here reads back with model/json_reader.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvo::model::json {

// Appends `text` as a quoted JSON string.
void append_string(std::string& out, std::string_view text);
void append_uint(std::string& out, std::uint64_t value);
void append_int(std::string& out, std::int64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
// ["a","b"]
void append_string_list(std::string& out, const std::vector<std::string>& list);
// [["name","value"],...]: header lists and other lists of text pairs.
void append_pair_list(std::string& out,
                      const std::vector<std::pair<std::string, std::string>>& pairs);
// [record,...] for records that write themselves with serialize(out).
template <class T>
void append_record_list(std::string& out, const std::vector<T>& records) {
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out.push_back(',');
    records[i].serialize(out);
  }
  out.push_back(']');
}

// Writes one object member after another, adding the commas. The writer
// appends "{" when made and "}" on close(); between them each call writes
// one member. `key()` writes only `"key":` for a value the caller appends.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view name);
  void string(std::string_view name, std::string_view value) { append_string(key(name), value); }
  void uint(std::string_view name, std::uint64_t value) { append_uint(key(name), value); }
  void int64(std::string_view name, std::int64_t value) { append_int(key(name), value); }
  void boolean(std::string_view name, bool value) { append_bool(key(name), value); }
  void null(std::string_view name) { key(name) += "null"; }
  // Appends `json` unchanged as the member's value; it must be valid JSON.
  void raw(std::string_view name, std::string_view json) { key(name) += json; }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace brelvo::model::json
