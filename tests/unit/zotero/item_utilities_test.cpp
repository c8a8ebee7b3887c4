/*
 * Pins down five small helpers with tables of inputs and exact results: looking up a header,
 * turning a file URL into a path, checking an attachment key, spotting PDF attachments and
 * escaping a path segment. Each call stands alone, with no fixture, server or state shared between
 * cases. Where a helper can fail, the result holds either a value or a user-facing text, and the
 * tables compare that text byte for byte, so rewording a message breaks them.
 */
#include "zotero/item_utilities.hpp"

#include <gtest/gtest.h>

namespace tavrin::zotero {
namespace {

// A value with a tab or an empty value is still plain. A byte above 0x7E or a control character
// such as 0x01 makes the whole header count as absent, rather than being cut or replaced.
TEST(HeaderString, FirstPlainValueOrNothing) {
  const HeaderList headers = {{"x-zotero-version", "7.0.15"},
                              {"Zotero-API-Version", "3"},
                              {"Zotero-API-Version", "4"},
                              {"X-Tab", "a\tb"},
                              {"X-Empty", ""},
                              {"X-Utf8", "7.0 \xC3\xA9"},
                              {"X-Del", "a\x7F"},
                              {"X-Ctrl", "a\x01"}};
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"X-Zotero-Version", "7.0.15"},  // names compare without case
      {"zotero-api-version", "3"},     // the first of two counts
      {"X-Tab", "a\tb"},
      {"X-Empty", ""},
      {"X-Utf8", std::nullopt},
      {"X-Del", std::nullopt},
      {"X-Ctrl", std::nullopt},
      {"X-Absent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_string(headers, c.name), c.expected) << c.name;
}

// The three texts mark how far an input got: not a URL at all, a URL with another scheme, or a
// file URL that gives no usable local path. Outer white space, the query and the fragment are
// dropped, and escapes are decoded per segment, so a segment that decodes to hold "/" or NUL is
// refused.
TEST(FileUrlToPath, PathsAndFailureTexts) {
  const std::string invalid = "Zotero 返回了无效的附件地址。";
  const std::string not_local = "Zotero 附件不是本地文件。";
  const std::string unparsable = "无法解析 Zotero 附件路径。";
  struct Case {
    std::string input;
    std::string expected;  // the path, or the failure text
    bool ok;
  } cases[] = {
      {"  file:///Users/a/b.pdf\n", "/Users/a/b.pdf", true},
      {"file:///home/u/My%20Paper.pdf", "/home/u/My Paper.pdf", true},
      {"FILE:///x/y.pdf", "/x/y.pdf", true},
      {"file://localhost/x/y.pdf", "/x/y.pdf", true},
      {"file:///x/%E6%96%87.pdf", "/x/\xE6\x96\x87.pdf", true},
      {"file:///x/y.pdf?q#f", "/x/y.pdf", true},
      {"file://server/x/y.pdf", unparsable, false},
      {"file:///x/a%00b.pdf", unparsable, false},          // NUL inside a segment
      {"file:///x/..%2Fetc%2Fpasswd", unparsable, false},  // "/" inside a segment
      {"file:///x/a%2fb.pdf", unparsable, false},
      {"http://127.0.0.1/x.pdf", not_local, false},
      {"/Users/a/b.pdf", invalid, false},
      {"", invalid, false},
      {" \t\n", invalid, false},
  };
  for (const auto& c : cases) {
    const auto got = file_url_to_path(c.input);
    // This has to be fatal, because the next line reads either the value or the error depending on
    // c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *got : got.error(), c.expected) << c.input;
  }
}

// Length is counted in bytes and nothing is trimmed. The full-width digit fails as three non-ASCII
// bytes, and the NUL case passes its length of 8 explicitly because a plain literal would end at
// the NUL.
TEST(ValidateAttachmentKey, EightDigitsOrCapitals) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"QX7K2M9P", true},   {"12345678", true},   {"ABCDEFGH", true},
      {"qx7k2m9p", false},  {"QX7K2M9", false},   {"QX7K2M9PA", false},
      {" QX7K2M9P", false}, {"QX7K2M9P ", false}, {"QX7K2M9\xEF\xBC\x91", false},
      {"", false},          {"QX7K-M9P", false},  {std::string("QX7K\0M9P", 8), false},
  };
  for (const auto& c : cases) {
    const auto st = validate_attachment_key(c.key);
    EXPECT_EQ(st.has_value(), c.ok) << c.key;
    if (!c.ok && !st) {
      EXPECT_EQ(st.error(), "Zotero 附件标识无效。");
    }
  }
}

// The item type must match exactly, while the media type and the file ending ignore case. The
// media type is compared whole, so "application/pdf; charset=binary" does not count by itself and
// the file name decides: "x.pdf" passes, "x.txt" does not.
TEST(IsPdfAttachment, TypeMediaTypeAndName) {
  struct Case {
    std::string itemType, contentType, filename;
    bool expected;
  } cases[] = {
      {"attachment", "application/pdf", "", true},
      {"attachment", "Application/PDF", "x", true},
      {"attachment", "application/pdf; charset=binary", "x.txt", false},
      {"attachment", "application/pdf; charset=binary", "x.pdf", true},
      {"attachment", "text/html", "Paper.PDF", true},
      {"attachment", "", ".pdf", true},
      {"attachment", "", "pdf", false},
      {"attachment", "", "x.pdf ", false},
      {"attachment", " application/pdf", "", false},
      {"attachment", "text/html", "snapshot.html", false},
      {"Attachment", "application/pdf", "x.pdf", false},
      {"note", "application/pdf", "x.pdf", false},
  };
  for (const auto& c : cases) {
    ZoteroApiData data;
    data.itemType = c.itemType;
    data.contentType = c.contentType;
    data.filename = c.filename;
    EXPECT_EQ(is_pdf_attachment(data), c.expected)
        << c.itemType << " | " << c.contentType << " | " << c.filename;
  }
}

// Dots are escaped too, so "../" becomes "%2E%2E%2F" and cannot act as a step up in the path.
// Bytes are escaped one by one with capital hex digits, which turns the two bytes of one accented
// letter into two escapes.
TEST(EncodePathSegment, RealKeysUnchangedOthersEscaped) {
  EXPECT_EQ(encode_path_segment("QX7K2M9P"), "QX7K2M9P");
  EXPECT_EQ(encode_path_segment("../a b?c#/"), "%2E%2E%2Fa%20b%3Fc%23%2F");
  EXPECT_EQ(encode_path_segment("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace tavrin::zotero
