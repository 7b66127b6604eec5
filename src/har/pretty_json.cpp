#include "har/pretty_json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "model/json_writer.h"

namespace brelvo::har::pretty {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits d1..dn and the decimal exponent, as
  // "d1.d2...dne±x", then laid out: value = digits * 10^k.
  char buffer[40];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen for a finite double
    out += "null";
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

void Writer::newline(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * (static_cast<std::size_t>(base_) + depth), ' ');
}

void Writer::open(char bracket) {
  out_.push_back(bracket);
  filled_.push_back(false);
}

void Writer::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) newline(filled_.size());
  out_.push_back(bracket);
}

void Writer::element() {
  if (filled_.back()) out_.push_back(',');
  filled_.back() = true;
  newline(filled_.size());
}

void Writer::key(std::string_view name) {
  element();
  out_.push_back('"');
  out_ += name;
  out_ += "\": ";
}

void Writer::string(std::string_view text) { model::json::append_string(out_, text); }

void Writer::integer(std::int64_t value) { model::json::append_int(out_, value); }

void Writer::value(const model::json::Value& value) {
  using model::json::Type;
  switch (value.type) {
    case Type::Null:
      null();
      return;
    case Type::Boolean:
      boolean(value.boolean);
      return;
    case Type::Integer:
    case Type::Float:
      out_ += value.text;
      return;
    case Type::String:
      string(value.text);
      return;
    case Type::Array:
      begin_array();
      for (const auto& item : value.items) {
        element();
        this->value(item);
      }
      end_array();
      return;
    case Type::Object:
      begin_object();
      for (const auto& member : value.members) {
        element();
        model::json::append_string(out_, member.key);
        out_ += ": ";
        this->value(member.value);
      }
      end_object();
      return;
  }
}

}  // namespace brelvo::har::pretty
