// JSON: RapidJSON writes; the reader is our own. RapidJSON's reader refuses a number beyond the
// double range even when it hands numbers over as text, skips a byte-order mark and stops at a
// NUL byte, and lets a lone low-surrogate escape through; the strict record readers need none
// of that. Members are kept in document order with duplicates, and numbers as their text.
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace eq::platform {

namespace {

// The reader recurses once per nesting level; past this bound it refuses, so the stack stays
// small whatever the input.
constexpr std::size_t kMaxDepth = 256;

// RFC 8259 over a byte range: exactly one value, surrounded only by space, tab, LF and CR;
// strings must be well-formed UTF-8 and their escapes must decode to Unicode scalar values.
class StrictReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit StrictReader(std::string_view text) : s_(text) {}

  Result<JsonNode> read() {
    skip_blanks();
    if (pos_ == s_.size()) return make_error("invalid JSON: empty text");
    JsonNode root;
    if (!value(root, 0)) return make_error("invalid JSON: " + error_ + " at offset " + std::to_string(pos_));
    skip_blanks();
    // Values stop at their own last byte, so leftovers such as the second value in "1 2" are
    // caught here.
    if (pos_ != s_.size()) return make_error("invalid JSON: text after the value at offset " + std::to_string(pos_));
    return root;
  }

 private:
  // Always returns false, so a caller can fail and return in one statement. pos_ stays where
  // parsing stopped, and read() reports it as the offset.
  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  // Checks only the word itself: "nullx" passes here, and the "x" is refused by whoever expects a
  // comma, a bracket or the end. substr clamps at the end of the text, so "nul" simply does not
  // match.
  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return fail("invalid value");
    pos_ += w.size();
    return true;
  }

  // The first byte decides the kind; whatever starts no other value goes to number(), which
  // refuses it unless it is a digit or a minus sign. On failure `out` may be half filled, and
  // read() discards it.
  bool value(JsonNode& out, std::size_t depth) {
    if (at_end()) return fail("missing value");
    switch (peek()) {
      case 'n': out = JsonNode::null(); return word("null");
      case 't': out = JsonNode::boolean_value(true); return word("true");
      case 'f': out = JsonNode::boolean_value(false); return word("false");
      case '"': out.kind = JsonNode::Kind::String; return string(out.text);
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default: out.kind = JsonNode::Kind::Number; return number(out.text);
    }
  }

  bool array(JsonNode& out, std::size_t depth) {
    // The root has depth 0, so 256 nested containers are accepted and the 257th is refused. Arrays
    // and objects count alike.
    if (depth >= kMaxDepth) return fail("nested too deeply");
    out = JsonNode::array();
    ++pos_;
    skip_blanks();
    // The empty array is settled before the loop, so inside it a value must follow each comma: in
    // "[1,]" the "]" reaches value() and fails.
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_blanks();
      JsonNode item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_blanks();
      if (at_end()) return fail("unterminated array");
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("missing ',' or ']' in array");
      ++pos_;
    }
  }

  bool object(JsonNode& out, std::size_t depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    out = JsonNode::object();
    ++pos_;
    skip_blanks();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_blanks();
      // After a comma this also refuses the closing brace, so a trailing comma in an object is an
      // error.
      if (at_end() || peek() != '"') return fail("missing member name");
      std::string key;
      if (!string(key)) return false;
      skip_blanks();
      if (at_end() || peek() != ':') return fail("missing ':' after member name");
      ++pos_;
      skip_blanks();
      JsonNode v;
      if (!value(v, depth + 1)) return false;
      // Appended without looking for an equal key, which keeps duplicates and their order.
      out.members.emplace_back(std::move(key), std::move(v));
      skip_blanks();
      if (at_end()) return fail("unterminated object");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("missing ',' or '}' in object");
      ++pos_;
    }
  }

  // Tells whether at least one digit was there, which a fraction and an exponent both need.
  bool digits() {
    std::size_t from = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > from;
  }

  // The literal is kept as text whatever its size: a reader that needs the value converts it.
  bool number(std::string& out) {
    std::size_t from = pos_;
    if (!at_end() && peek() == '-') ++pos_;
    if (at_end()) return fail("invalid value");
    // A leading zero ends the integer part: for "01" the literal is "0", and the "1" left over
    // makes the caller fail.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      // The result can be ignored, as the first digit has just been seen.
      digits();
    } else {
      return fail("invalid value");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return fail("missing digits after '.'");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return fail("missing exponent digits");
    }
    // Copied exactly as written, so "1.50" stays "1.50" and "1e400" is accepted.
    out.assign(s_.substr(from, pos_ - from));
    return true;
  }

  bool hex4(unsigned& out) {
    // pos_ never passes the end, so this subtraction cannot wrap.
    if (s_.size() - pos_ < 4) return fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("invalid \\u escape");
      // Each digit shifts the earlier ones by four bits: "00e9" goes 0, 0, 14, 233.
      out = out * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Expects a scalar value up to 0x10FFFF, which escape() ensures. U+20AC takes the three-byte
  // form: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, that is E2 82 AC.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return fail("unterminated string");
    char c = static_cast<char>(peek());
    ++pos_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    // A low half is valid only straight after a high one, where the code below consumes it, so one
    // met here has no partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low;
      if (s_.substr(pos_, 2) != "\\u") return fail("lone high surrogate");
      pos_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
      // Each half carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(out, cp);
    return true;
  }

  // One well-formed UTF-8 sequence (Unicode's table of well-formed byte sequences), copied.
  bool utf8_sequence(std::string& out) {
    unsigned char b0 = peek();
    std::size_t len;
    // Bounds for the second byte only; the later ones always range from 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so neither
    // may begin a sequence.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      // Below A0 the sequence would be an overlong form of a shorter one; after ED, a second byte
      // above 9F would encode a surrogate.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      // The same for four bytes: under F0 90 the form is overlong, and past F4 8F the code point
      // exceeds 0x10FFFF.
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return fail("invalid UTF-8");
    }
    if (s_.size() - pos_ < len) return fail("invalid UTF-8");
    for (std::size_t i = 1; i < len; ++i) {
      auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return fail("invalid UTF-8");
    }
    // Copied only after the whole sequence has passed, so `out` never receives part of a bad one.
    out.append(s_.substr(pos_, len));
    pos_ += len;
    return true;
  }

  // Call with pos_ on the opening quotation mark, as value() and object() do; the decoded text is
  // appended to `out`.
  bool string(std::string& out) {
    ++pos_;  // the opening quotation mark
    for (;;) {
      if (at_end()) return fail("unterminated string");
      unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("control character in string");
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

void write_node(const JsonNode& n, rapidjson::Writer<rapidjson::StringBuffer>& w) {
  switch (n.kind) {
    case JsonNode::Kind::Null: w.Null(); break;
    case JsonNode::Kind::Bool: w.Bool(n.boolean); break;
    // The text goes out as it stands, unchecked, so a Number node must already hold a valid JSON
    // literal.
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
        // Passing the length keeps names with an embedded NUL whole.
        w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
        write_node(v, w);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

// With duplicate names the first one wins. The pointer leads into `members`, so a later add() on
// this node may invalidate it.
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
// The literal is not checked here, and json_write puts it out unchanged.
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
  // Without a precision, to_chars gives the shortest text that reads back as the same double, such
  // as "0.1". That fits easily in 64 characters, so the error code needs no check.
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
// Does not replace an equal key, and does not change the kind: json_write writes members only for
// an Object node. Returns the node itself so that calls can be chained.
JsonNode& JsonNode::add(std::string key, JsonNode value) {
  members.emplace_back(std::move(key), std::move(value));
  return *this;
}

Result<JsonNode> json_parse(std::string_view text) { return StrictReader(text).read(); }

// The result includes the surrounding quotation marks.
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
  // from_chars would accept leading zeros, so they are refused here: "007" and "-01" fail, "0" and
  // "-0" pass.
  if (s[i] == '0' && s.size() > i + 1) return std::nullopt;
  for (std::size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A well-formed integer outside the 64-bit range ends here: 9223372036854775807 converts,
  // 9223372036854775808 gives nullopt instead of a clipped value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Converts and does not check the JSON grammar; meant for literals as the reader stores them.
std::optional<double> json_number_value(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars moves p past the whole number even when the value is out of range, so this test for
  // trailing text can come before the range test.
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
