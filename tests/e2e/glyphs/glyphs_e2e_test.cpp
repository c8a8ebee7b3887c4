// The Chinese texts of the program's own pages are drawn with a font's real glyphs. A character
// no installed font has is drawn as the same missing-glyph box as any other such character, so
// the toolbar page draws each character of one of its labels, in the label's own font, beside a
// character that no font has, and compares the pixels. Run once with the fonts the machine has
// and once with every font for Chinese hidden from the program, which must show the boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/harness/e2e_driver.hpp"
#include "support_headless/headless_fixture.hpp"

namespace {

using nlohmann::json;
using tavrin::e2e::ProgramRun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers {"label", "font", "boxes", "blank"}: the label's Chinese characters that are drawn as
// the missing glyph, and those drawn as nothing at all.
constexpr const char* kMeasure = R"JS(
(() => {
  const label = document.getElementById('updateTooltipTitle');
  const style = getComputedStyle(label);
  const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const size = Math.ceil(parseFloat(style.fontSize) * 3);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (text) => {
    context.clearRect(0, 0, size, size);
    context.font = font;
    context.fillStyle = '#000';
    context.textBaseline = 'middle';
    context.fillText(text, size / 3, size / 2);
    return context.getImageData(0, 0, size, size).data;
  };
  const same = (a, b) => a.every((v, i) => v === b[i]);
  const missing = draw('\u{10FFFD}');
  const nothing = draw('');
  const chars = [...label.textContent].filter((c) => /\p{Script=Han}/u.test(c));
  const boxes = chars.filter((c) => same(draw(c), missing));
  const blank = chars.filter((c) => same(draw(c), nothing));
  window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', {
    glyphs: { label: chars.join(''), font, boxes: boxes.join(''), blank: blank.join('') },
  });
})();
)JS";

// Every font of the machine but those for Chinese.
void write_font_config_without_chinese(const fs::path& file) {
  std::ofstream(file) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont>
    <pattern><patelt name="lang"><string>zh</string></patelt></pattern>
  </rejectfont></selectfont>
</fontconfig>
)";
}

struct FontCase {
  const char* name;
  bool hide_chinese_fonts;
  friend void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }
};

class Glyphs : public ::testing::TestWithParam<FontCase> {
 protected:
  tavrin::testing::TempFolder root;
};

TEST_P(Glyphs, ChineseLabelIsDrawnWithRealGlyphsOnlyWhereAFontHasThem) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"TAVRIN_E2E_HOST", "http://localhost:9"}};
  if (GetParam().hide_chinese_fonts) {
    write_font_config_without_chinese(root.path() / "fonts.conf");
    env.emplace_back("FONTCONFIG_FILE", (root.path() / "fonts.conf").string());
  }
  ProgramRun program(root.path(), env);
  ASSERT_TRUE(program.wait_report("ready")) << "the program never reported its window";
  program.eval("main-toolbar", kMeasure);
  auto report = program.wait_report_if(
      "ipc", [](const json& r) { return r.contains("payload") && r["payload"].contains("glyphs"); },
      60s);
  ASSERT_TRUE(report) << "the toolbar page never measured its label";
  const json glyphs = (*report)["payload"]["glyphs"];
  const std::string label = glyphs.value("label", "");
  ASSERT_EQ(label, "发现新版本点击更新") << glyphs.dump();
  EXPECT_EQ(glyphs.value("blank", "?"), "") << glyphs.dump();
  if (GetParam().hide_chinese_fonts)
    EXPECT_EQ(glyphs.value("boxes", ""), label) << "the check sees no boxes: " << glyphs.dump();
  else
    EXPECT_EQ(glyphs.value("boxes", "?"), "") << "drawn as boxes: " << glyphs.dump();
  (void)program.layout(fs::path(TAVRIN_E2E_ARTIFACTS) /
                       (std::string("glyphs-") + GetParam().name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Fonts, Glyphs,
                         ::testing::Values(FontCase{"installed", false},
                                           FontCase{"without_chinese", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
