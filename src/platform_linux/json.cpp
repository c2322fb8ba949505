// JSON over RapidJSON's SAX reader: numbers arrive as their literal text, and members are
// kept in document order with duplicates, which the strict record readers need.
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace eq::platform {

namespace {

// The reader recurses once per nesting level; the builder refuses to open a level past this
// bound before the reader descends, so the stack stays small whatever the input.
constexpr std::size_t kMaxDepth = 256;

struct TreeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  std::vector<JsonNode> stack;
  std::vector<std::string> keys;  // pending member keys, one per open object
  JsonNode root;
  bool have_root = false;
  bool too_deep = false;

  bool put(JsonNode node) {
    if (stack.empty()) {
      root = std::move(node);
      have_root = true;
      return true;
    }
    JsonNode& parent = stack.back();
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(node));
    } else {
      parent.members.emplace_back(std::move(keys.back()), std::move(node));
    }
    return true;
  }
  bool Null() { return put(JsonNode::null()); }
  bool Bool(bool b) { return put(JsonNode::boolean_value(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) { return put(JsonNode::number_text(std::string(s, len))); }
  bool String(const char* s, rapidjson::SizeType len, bool) { return put(JsonNode::string(std::string(s, len))); }
  bool open(JsonNode::Kind kind) {
    if (stack.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    JsonNode n;
    n.kind = kind;
    stack.push_back(std::move(n));
    if (kind == JsonNode::Kind::Object) keys.emplace_back();
    return true;
  }
  bool close() {
    JsonNode n = std::move(stack.back());
    stack.pop_back();
    if (n.kind == JsonNode::Kind::Object) keys.pop_back();
    return put(std::move(n));
  }
  bool StartObject() { return open(JsonNode::Kind::Object); }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    keys.back().assign(s, len);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonNode::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return close(); }
};

void write_node(const JsonNode& n, rapidjson::Writer<rapidjson::StringBuffer>& w) {
  switch (n.kind) {
    case JsonNode::Kind::Null: w.Null(); break;
    case JsonNode::Kind::Bool: w.Bool(n.boolean); break;
    case JsonNode::Kind::Number: w.RawValue(n.text.data(), n.text.size(), rapidjson::kNumberType); break;
    case JsonNode::Kind::String: w.String(n.text.data(), static_cast<rapidjson::SizeType>(n.text.size())); break;
    case JsonNode::Kind::Array:
      w.StartArray();
      for (const auto& i : n.items) write_node(i, w);
      w.EndArray();
      break;
    case JsonNode::Kind::Object:
      w.StartObject();
      for (const auto& [k, v] : n.members) {
        w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
        write_node(v, w);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

JsonNode JsonNode::null() { return JsonNode{}; }
JsonNode JsonNode::boolean_value(bool b) {
  JsonNode n;
  n.kind = Kind::Bool;
  n.boolean = b;
  return n;
}
JsonNode JsonNode::string(std::string s) {
  JsonNode n;
  n.kind = Kind::String;
  n.text = std::move(s);
  return n;
}
JsonNode JsonNode::number_text(std::string literal) {
  JsonNode n;
  n.kind = Kind::Number;
  n.text = std::move(literal);
  return n;
}
JsonNode JsonNode::integer(std::int64_t v) { return number_text(std::to_string(v)); }
JsonNode JsonNode::number(double d) {
  if (!std::isfinite(d)) return null();  // JSON has no infinities or NaN
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  return number_text(std::string(buf, p));
}
JsonNode JsonNode::object() {
  JsonNode n;
  n.kind = Kind::Object;
  return n;
}
JsonNode JsonNode::array() {
  JsonNode n;
  n.kind = Kind::Array;
  return n;
}
JsonNode& JsonNode::add(std::string key, JsonNode value) {
  members.emplace_back(std::move(key), std::move(value));
  return *this;
}

Result<JsonNode> json_parse(std::string_view text) {
  TreeBuilder builder;
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult r = reader.Parse<kFlags>(is, builder);
  if (!r) {
    if (builder.too_deep) return make_error("invalid JSON: nested too deeply");
    return make_error(std::string("invalid JSON: ") + rapidjson::GetParseError_En(r.Code()) + " at offset " +
                      std::to_string(r.Offset()));
  }
  if (!builder.have_root) return make_error("invalid JSON: empty text");
  return std::move(builder.root);
}

std::string json_quote_string(std::string_view text) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(sb.GetString(), sb.GetSize());
}

std::string json_write(const JsonNode& node) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  write_node(node, w);
  return std::string(sb.GetString(), sb.GetSize());
}

std::optional<std::int64_t> json_integer_literal(std::string_view s) {
  // The JSON grammar for an integer: '-'? ('0' | [1-9][0-9]*). "-0" is the integer zero as
  // JSON writes it; strict readers that refuse it check the text themselves.
  if (s.empty()) return std::nullopt;
  std::size_t i = (s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '0' && s.size() > i + 1) return std::nullopt;
  for (std::size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> json_number_value(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // A literal beyond the double range reads as infinity (or zero) as JSON readers do.
    bool neg = s[0] == '-';
    auto e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return tiny ? (neg ? -0.0 : 0.0) : (neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace eq::platform
