/*
 * Checks how a program path is written into a desktop entry, first as a lone Exec argument and
 * then within the whole entry text. Both calls return an empty result for a path the format cannot
 * carry, so a result is tested before it is read.
 */
#include "lib/desktop_entry.h"

#include <gtest/gtest.h>

namespace eq {
namespace {

// What the Exec argument looks like in the file, for program paths that try to break out.
TEST(DesktopEntry, ExecArgumentQuoting) {
  struct Case {
    std::string path;
    std::string in_file;
  };
  // Two layers of escaping add up. Inside quotes a '"', '`', '$' or backslash gets a backslash,
  // and the file format then doubles every backslash, so one backslash in the path ends as four. A
  // '%' is doubled without needing quotes.
  const std::vector<Case> cases = {
      {"/usr/bin/viewer", "/usr/bin/viewer"},
      {"/opt/My Apps/viewer", "\"/opt/My Apps/viewer\""},
      {"/opt/a\"b/viewer", "\"/opt/a\\\\\"b/viewer\""},
      {"/opt/a`id`/viewer", "\"/opt/a\\\\`id\\\\`/viewer\""},
      {"/opt/$HOME/viewer", "\"/opt/\\\\$HOME/viewer\""},
      {"/opt/a\\b/viewer", "\"/opt/a\\\\\\\\b/viewer\""},
      {"/opt/100%/viewer", "/opt/100%%/viewer"},
      {"/opt/%u/viewer", "/opt/%%u/viewer"},
      {"/opt/it's/viewer", "\"/opt/it's/viewer\""},
      {"/opt/a;rm -rf ~/viewer", "\"/opt/a;rm -rf ~/viewer\""},
      {"/opt/a\tb/viewer", "\"/opt/a\\tb/viewer\""},
      {"/opt/a\nb/viewer", "\"/opt/a\\nb/viewer\""},
      {"/opt/\u00e9t\u00e9/viewer", "/opt/\u00e9t\u00e9/viewer"},
  };
  for (const auto& c : cases) {
    auto got = desktop_exec_argument(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.in_file) << c.path;
  }
}

TEST(DesktopEntry, PathsTheFormatCannotCarryAreRefused) {
  // Carriage return is refused although tab and newline are escaped. The explicit length 8 keeps
  // the bytes after the NUL.
  for (std::string bad : {std::string("/opt/a\rb"), std::string("/opt/a\x01" "b"), std::string("/opt/\xff/viewer"),
                          std::string("/opt/a\0b", 8), std::string("/opt/\x7f")}) {
    EXPECT_FALSE(desktop_exec_argument(bad)) << bad;
    EXPECT_FALSE(desktop_entry_text(bad));
  }
}

// The entry's Exec line ends with the URL field code, and the path can add no line of its own.
TEST(DesktopEntry, EntryText) {
  auto text = desktop_entry_text("/opt/My Apps/viewer\nMimeType=text/html");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/viewer\\nMimeType=text/html\" %u\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nMimeType=x-scheme-handler/emberquaint;\n"), std::string::npos);
  // The search starts with a real newline, so the escaped text inside Exec does not match.
  EXPECT_EQ(text->find("\nMimeType=text/html"), std::string::npos);
  EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(desktop_entry_file_name(), "com.emberquaint.secureviewer.desktop");
}

}  // namespace
}  // namespace eq
