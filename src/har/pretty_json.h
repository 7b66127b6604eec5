#pragma once
// Pretty JSON writing for the HAR files: each member or element on its own
// line, indented by two spaces per level, "key": value, empty containers as
// {} and []. Strings are escaped as model/json_writer.h escapes them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.h"

namespace brelvo::har::pretty {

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
  // `level` is the indentation level of the first value written.
  explicit Writer(std::string& out, int level = 0) : out_(out), base_(level) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts a member: the separator, the line break and indentation, and
  // `"name": `. `name` is written as it is (no escaping).
  void key(std::string_view name);
  // Starts an array element: the separator, the line break and indentation.
  void element();

  void string(std::string_view text);
  void integer(std::int64_t value);
  void number(double value) { append_number(out_, value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }
  // Any parsed JSON value, its numbers as their literal text.
  void value(const model::json::Value& value);

 private:
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t depth);

  std::string& out_;
  int base_;
  std::vector<bool> filled_;  // per open container: has it a member yet
};

}  // namespace brelvo::har::pretty
