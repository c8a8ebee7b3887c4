#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin::support;

namespace {

TEST(Trim, RemovesExactlyTheWhiteSpaceCharactersAtBothEnds) {
  // Every White_Space character, as UTF-8.
  const std::vector<std::string> white = {"\t",           "\n",           "\v",
                                          "\f",           "\r",           " ",
                                          "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                          "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
                                          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                          "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const auto& w : white) {
    EXPECT_EQ(trim_white_space(w + w + "a" + w + "b" + w), "a" + w + "b") << w;
  }
  // Look-alikes that are not White_Space stay.
  for (const std::string keep :
       {"\xE2\x80\x8B" /* ZWSP */, "\xEF\xBB\xBF" /* BOM */, "\xE1\xA0\x8E" /* MVS */, "\x1C"}) {
    EXPECT_EQ(trim_white_space(keep + "a" + keep), keep + "a" + keep);
  }
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t"), "");
  EXPECT_EQ(trim_white_space(" 塔文 "), "塔文");
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  // A broken sequence at an end is not white space.
  EXPECT_EQ(trim_white_space(" \xE3\x80 "), "\xE3\x80");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("DOI:10.1/ABC-Ä-É"), "doi:10.1/abc-Ä-É");
  EXPECT_EQ(ascii_uppercase("application/pdf ä"), "APPLICATION/PDF ä");
  EXPECT_TRUE(equals_ignoring_ascii_case("Application/PDF", "application/pdf"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("pdf", "pdf "));
}

TEST(CodePointCuts, NeverSplitACharacter) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
  };
  const std::string eighty_cjk = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "塔";
    return s;
  }();
  for (const auto& c : std::vector<Case>{
           {"hello", 3, "hel"},
           {"hello", 10, "hello"},
           {"塔文桌面", 2, "塔文"},
           {"a😀b", 2, "a😀"},
           {"e\xCC\x81x", 1, "e"},  // a combining mark is a code point of its own
           {eighty_cjk, 80, eighty_cjk},
           {eighty_cjk + "x", 80, eighty_cjk},
           {"ab ", 3, "ab "},
           {"\xFF\xFEz", 2, "\xFF\xFE"},
       }) {
    EXPECT_EQ(cut_code_points(c.text, c.n), c.cut) << c.text;
  }
  EXPECT_EQ(count_code_points(eighty_cjk), 80u);
  EXPECT_EQ(eighty_cjk.size(), 240u);
  EXPECT_EQ(count_code_points("a😀塔"), 3u);
}

TEST(Utf16Cuts, CountLikeAPageScript) {
  EXPECT_EQ(count_utf16_units("a😀塔"), 4u);
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
  };
  for (const auto& c : std::vector<Case>{
           {"abc", 2, "ab"},
           {"塔文", 1, "塔"},
           {"a😀b", 3, "a😀"},
           {"a😀b", 2, "a\xEF\xBF\xBD"},  // between the surrogates: a lone high one
           {"😀😀", 1, "\xEF\xBF\xBD"},
           {"😀", 0, ""},
           {"👨‍👩‍👧", 2, "👨"},  // a family emoji is several characters
       }) {
    EXPECT_EQ(cut_utf16_units(c.text, c.n), c.cut) << c.text << " / " << c.n;
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  for (const auto& c : std::vector<Case>{
           {"ok 塔", "ok 塔"},
           {"\x80", R},
           {"\xC0\xAF", R + R},          // overlong lead bytes are never valid
           {"\xE0\x80\x80", R + R + R},  // E0 needs A0..BF next
           {"\xED\xA0\x80", R + R + R},  // a surrogate
           {"\xE2\x82", R},              // a truncated sequence is one part
           {"\xE2\x82"
            "a",
            R + "a"},
           {"\xF0\x9F\x98", R},
           {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
           {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
           {"a\xFF"
            "b",
            "a" + R + "b"},
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
  EXPECT_TRUE(is_valid_utf8("塔文 😀"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
}

TEST(PercentDecode, DecodesBytesAndLeavesBrokenEscapes) {
  EXPECT_EQ(percent_decode("/%74oolbar.html"), "/toolbar.html");
  EXPECT_EQ(percent_decode("%E5%A1%94"), "塔");
  EXPECT_EQ(percent_decode("%e5%a1%94"), "塔");
  EXPECT_EQ(percent_decode("%FF"), "\xFF");  // bytes, not text
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2"), "%2");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(utf8_lossy(percent_decode("/%FFx")), "/\xEF\xBF\xBDx");
}

}  // namespace
