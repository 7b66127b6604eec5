#pragma once
// JSON writing, compact or indented. Compact: no white space between tokens,
// ":" after keys, "," between members and elements. Indented (the HAR
// files): each member or element on its own line, indented by a number of
// spaces per level, "key": value, empty containers as {} and [].
//
// Strings escape exactly 34 characters: '"'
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

struct Value;  // model/json_reader.h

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

// Appends a number in its shortest form that reads back to the same double;
// an integral value keeps one decimal place (153.0, -1.0), large and small
// magnitudes use an exponent (1e16, 1.5e-7). NaN and infinities are written
// as null.
void append_number(std::string& out, double value);

// Writes nested objects and arrays into `out`. The caller opens and closes
// containers in matching pairs and, inside an object, names each member with
// key() before writing its value; inside an array, calls element() before
// each value.
class Writer {
 public:
  // `indent` spaces per level, 0 for compact text; `level` is the
  // indentation level of the first value written.
  explicit Writer(std::string& out, int indent = 0, int level = 0)
      : out_(out), indent_(indent), level_(level) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts a member: the separator, the line break and indentation when
  // indented, the name as a JSON string and ":" (": " when indented).
  // Returns `out` for a value the caller appends.
  std::string& key(std::string_view name);
  // Starts an array element: the separator, the line break and indentation
  // when indented. Returns `out` for a value the caller appends.
  std::string& element();

  void string(std::string_view text) { append_string(out_, text); }
  void integer(std::int64_t value) { append_int(out_, value); }
  void uint(std::uint64_t value) { append_uint(out_, value); }
  void number(double value) { append_number(out_, value); }
  void boolean(bool value) { append_bool(out_, value); }
  void null() { out_ += "null"; }
  // Any parsed JSON value, its numbers as their literal text.
  void value(const Value& value);

 private:
  void open(char bracket);
  void close(char bracket);
  void newline();
  // Whether the innermost open container has a member yet.
  bool filled() const;
  void set_filled();

  std::string& out_;
  int indent_;
  int level_;
  // Per open container whether it has a member yet: bit n of filled_ for
  // level n below 64, deeper_ beyond (so that records need no allocation).
  std::size_t depth_ = 0;
  std::uint64_t filled_ = 0;
  std::vector<bool> deeper_;
};

// One object, member by member, through a Writer: "{" when made, "}" on
// close(); between them each call writes one member. `key()` writes only
// the member's start for a value the caller appends.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out, int indent = 0, int level = 0)
      : writer_(out, indent, level) {
    writer_.begin_object();
  }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view name) { return writer_.key(name); }
  void string(std::string_view name, std::string_view value) { append_string(key(name), value); }
  void uint(std::string_view name, std::uint64_t value) { append_uint(key(name), value); }
  void int64(std::string_view name, std::int64_t value) { append_int(key(name), value); }
  void boolean(std::string_view name, bool value) { append_bool(key(name), value); }
  void null(std::string_view name) { key(name) += "null"; }
  // Appends `json` unchanged as the member's value; it must be valid JSON.
  void raw(std::string_view name, std::string_view json) { key(name) += json; }
  void close() { writer_.end_object(); }

 private:
  Writer writer_;
};

}  // namespace brelvo::model::json
