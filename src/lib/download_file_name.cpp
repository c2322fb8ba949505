/*
 * Turns a Content-Disposition header into a file name, and a name into a path that nothing holds
 * yet. The name is decoded, cleared of characters that file names cannot carry and trimmed, and
 * the default name stands in when nothing is left. For the path, rising numbers are tried, each
 * time with the name cut to the folder's length limit. A path is only looked up, not reserved, so
 * it can be taken before it is used; the form returned with it tells a caller where to go on.
 */
#include "lib/download_file_name.h"

#include <vector>

#include "lib/text.h"
#include "lib/utf8_lossy.h"
#include "platform/os.h"

namespace eq {

namespace {

constexpr std::string_view kExtendedPrefix = "filename*=UTF-8''";
constexpr std::string_view kPlainPrefix = "filename=";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '%' and two hexadecimal digits become that byte; everything else stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text, so a '%' at the end, as in "100%", stays as it is,
    // while "a%20b" becomes "a b".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The first piece with either prefix decides and later ones are not read. For attachment;
// filename="a.txt" the first piece matches nothing, and the second gives a.txt without its quotes.
std::optional<std::string> name_in_header(std::string_view value) {
  std::size_t start = 0;
  for (;;) {
    std::size_t semicolon = value.find(';', start);
    std::string_view piece = trim_white_space(value.substr(start, semicolon == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : semicolon - start));
    if (piece.size() >= kExtendedPrefix.size() && piece.substr(0, kExtendedPrefix.size()) == kExtendedPrefix)
      return utf8_lossy(percent_decode(piece.substr(kExtendedPrefix.size())));
    if (piece.size() >= kPlainPrefix.size() && piece.substr(0, kPlainPrefix.size()) == kPlainPrefix) {
      std::string_view name = piece.substr(kPlainPrefix.size());
      while (!name.empty() && name.front() == '"') name.remove_prefix(1);
      while (!name.empty() && name.back() == '"') name.remove_suffix(1);
      return std::string(name);
    }
    if (semicolon == std::string_view::npos) return std::nullopt;
    start = semicolon + 1;
  }
}

bool dropped_from_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The limit counts the characters kept, not bytes and not the dropped ones: "a/bcd" with a limit
// of 3 gives "abc".
std::string sanitize_file_name(std::string_view text, std::size_t limit) {
  std::string valid = utf8_lossy(text);
  std::string out;
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos < valid.size() && taken < limit) {
    std::size_t begin = pos;
    auto c = utf8_next(valid, pos);
    if (!c) break;  // cannot happen after utf8_lossy
    if (dropped_from_names(*c)) continue;
    out.append(valid, begin, pos - begin);
    ++taken;
  }
  return out;
}

std::string file_name_from_content_disposition(const std::optional<std::string>& header_value) {
  std::string raw(kDefaultDownloadName);
  if (header_value) {
    if (auto found = name_in_header(*header_value)) raw = std::move(*found);
  }
  // Trimming comes after the cleaning, which can bring spaces to the ends. "../a.txt." loses its
  // slash and then its last dot and becomes "..a.txt", while ".." loses both dots and ends as the
  // default name.
  std::string name(trim_white_space(sanitize_file_name(raw, kDownloadNameLimit)));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return std::string(kDefaultDownloadName);
  return name;
}

std::string join_download_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

namespace {

// The longest beginning of valid UTF-8 `text` within `bytes` bytes that ends between two
// characters.
std::string_view cut_on_character(std::string_view text, std::size_t bytes) {
  // Returning here also keeps text[bytes] below within range. That is the first byte left out: if
  // it continues a character, the cut moves back to where that character begins, so a two-byte
  // character after "a", cut at 2 bytes, leaves "a".
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

// The limit is in bytes. "report.pdf" with number 2 has the tail " (2).pdf" of 8 bytes; with a
// limit of 12 the stem keeps 4 bytes and the result is "repo (2).pdf". Number 0 adds no suffix.
std::string fitted_download_name(std::string_view name, int number, std::size_t limit) {
  const std::string suffix = number > 0 ? " (" + std::to_string(number) + ")" : "";
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".profile" with number 1 becomes
  // ".profile (1)".
  if (dot == 0) dot = std::string_view::npos;
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string tail = suffix + (dot == std::string_view::npos ? "" : std::string(name.substr(dot)));
  if (stem.size() + tail.size() <= limit) return std::string(stem) + tail;
  // Too long for the file system: the stem gives way, the number and the extension stay.
  if (tail.size() < limit) {
    std::string_view cut = cut_on_character(stem, limit - tail.size());
    // Without anything after it the stem ends the name, which must not end in '.' or ' '.
    if (tail.empty())
      while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
    // Nothing is left when the first character is wider than the room for the stem; the whole name
    // is then cut below.
    if (!cut.empty()) return std::string(cut) + tail;
  }
  // An extension too long to keep: the whole name is cut instead.
  std::string_view cut = cut_on_character(name, limit > suffix.size() ? limit - suffix.size() : 0);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
  if (cut.empty()) cut = kDefaultDownloadName;
  return std::string(cut) + suffix;
}

std::string numbered_download_name(std::string_view name, int number) {
  // With npos as the limit no name is too long, so nothing is cut.
  return fitted_download_name(name, number, std::string_view::npos);
}

DownloadPath free_download_path(const std::string& folder, const std::string& name, int first) {
  const std::size_t limit = platform::file_name_max(folder);
  // A negative start counts as 0. A start at kLastResortForm or above skips the search and goes
  // straight to the last resort.
  for (int form = first < 0 ? 0 : first; form < kLastResortForm; ++form) {
    std::string path = join_download_path(folder, fitted_download_name(name, form, limit));
    if (!platform::path_exists(path)) return {std::move(path), form};
  }
  // This path is returned without a look at whether it is free, and its form tells the caller that
  // the numbered names were used up.
  return {join_download_path(folder, std::string(kDefaultDownloadName) + "-" + std::to_string(platform::process_id())),
          kLastResortForm};
}

std::string unique_download_path(const std::string& folder, const std::string& name) {
  return free_download_path(folder, name, 0).path;
}

}  // namespace eq
