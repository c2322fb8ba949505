// JSON reading and writing. The reader keeps every member in document order (duplicates
// included) and a number's literal text, so that strict readers can refuse what a lenient
// DOM would silently accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace eq::platform {

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's decoded UTF-8 value, or a number's literal text
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // key in `first`, value in `second`

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  // The first member with this key, or null.
  const JsonNode* find(std::string_view key) const;

  static JsonNode null();
  static JsonNode boolean_value(bool b);
  static JsonNode string(std::string s);
  static JsonNode number_text(std::string literal);
  static JsonNode integer(std::int64_t n);
  static JsonNode number(double d);
  static JsonNode object();
  static JsonNode array();
  JsonNode& add(std::string key, JsonNode value);
};

struct JsonMember {
  JsonMember(std::string key, JsonNode value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  JsonNode second;
};

// Parses one JSON text (RFC 8259; UTF-8; nesting bounded). Only space, tab, LF and CR may
// surround the value: a byte-order mark, a NUL or any other byte around it fails. A number is
// kept as its text however large it is.
Result<JsonNode> json_parse(std::string_view text);
// The JSON string literal of `text`, quotes included.
std::string json_quote_string(std::string_view text);
// Compact JSON text.
std::string json_write(const JsonNode& node);

// Number readers over a literal's text.
// A JSON integer literal (no fraction, no exponent) within signed 64 bits.
std::optional<std::int64_t> json_integer_literal(std::string_view literal);
std::optional<double> json_number_value(std::string_view literal);

}  // namespace eq::platform
