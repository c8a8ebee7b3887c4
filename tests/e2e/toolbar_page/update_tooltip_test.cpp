// The update tooltip script in WebKitGTK, as the shell injects it into the content pages: before
// any script of theirs.
#include <gtest/gtest.h>

#include "app_manifest/frontend_assets.hpp"
#include "scripted_shell.hpp"

namespace tavrin::e2e {
namespace {

using nlohmann::json;

constexpr const char* kLabel = "tooltip";

// A page of the web application below the toolbar, as wide as the window.
constexpr const char* kContent = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>body { margin: 0; font: 14px sans-serif; }
#under { position: fixed; inset: 0; }</style></head>
<body><div id="under">the web application</div></body></html>)HTML";

std::unique_ptr<PageWindow> open_content(const std::string& path, double width = 1280) {
  auto page = std::make_unique<PageWindow>();
  page->window = make_window(kLabel, width, 816);
  if (!page->window) return nullptr;
  platform::WebViewSettings settings;
  settings.label = std::string(kLabel) + "-view";
  settings.url = path.substr(1);
  settings.bounds = {{0, 0}, {width, 816}};
  // The copy the initialisation script carries, byte for byte; the bridge around it has tests of
  // its own.
  settings.initialization_scripts = {std::string(app_manifest::plain_script("/update-tooltip.js"))};
  auto loaded = std::make_shared<bool>(false);
  settings.on_page_load = [loaded](platform::WebView&, platform::PageLoadEvent event,
                                   const std::string& url) {
    if (event == platform::PageLoadEvent::Finished && url.find("/e2e/") != std::string::npos)
      *loaded = true;
  };
  page->view = add_view(*page->window, settings);
  if (!page->view || !pump_until([&] { return *loaded; })) return nullptr;
  return page;
}

// "12.5px" as 12.5.
double pixels(const json& css) { return std::stod(css.get<std::string>()); }

std::string request(const json& tooltip, bool open = true) {
  return "window.__tavrinDesktopSetUpdateTooltip(" +
         json{{"open", open}, {"tooltip", tooltip}}.dump() + ");";
}

// The tooltip as drawn: its box, the arrow offset and its two parts.
constexpr const char* kDrawn = R"JS((() => {
  const all = document.querySelectorAll('.tavrin-desktop-update-tooltip');
  const t = all[0];
  if (!t) return { count: 0 };
  const r = t.getBoundingClientRect();
  const notes = t.querySelector('.tavrin-desktop-update-tooltip-notes');
  const title = t.querySelector('.tavrin-desktop-update-tooltip-title');
  return {
    count: all.length,
    styles: document.querySelectorAll('style').length,
    hidden: t.hidden,
    last: document.body.lastElementChild === t,
    role: t.getAttribute('role'),
    box: [r.left, r.top, r.width, r.height],
    arrow: t.style.getPropertyValue('--arrow-left'),
    title: title.textContent,
    titleChildren: title.children.length,
    notes: notes.textContent,
    notesDisplay: getComputedStyle(notes).display,
    notesHeight: notes.getBoundingClientRect().height,
    atCentre: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.id ?? null,
  };
})())JS";

class UpdateTooltip : public ::testing::Test {
 protected:
  void SetUp() override { serve("/e2e/content.html", kContent); }
  json drawn() { return page_value(*page->view, kDrawn).value_or(json()); }
  void run(const std::string& script) {
    ASSERT_TRUE(page_value(*page->view, "(() => { " + script + " })()")) << script;
  }
  std::unique_ptr<PageWindow> page;
};

const json kAnchored = {{"x", 1220},
                        {"y", 33.5},
                        {"title", "发现新版本：Tavrin 0.2.0，点击更新"},
                        {"notes", "修复若干问题"}};

TEST_F(UpdateTooltip, SitsBelowTheAnchorAndIsReused) {
  page = open_content("/e2e/content.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(drawn()["count"], 0) << "nothing exists before the first request";
  run(request(kAnchored));
  json shown = drawn();
  ASSERT_EQ(shown["count"], 1);
  EXPECT_EQ(shown["role"], "tooltip");
  EXPECT_EQ(shown["last"], true);
  EXPECT_EQ(shown["hidden"], false);
  const double width = shown["box"][2];
  // The right edge 44 pixels right of the anchor; the top is y - 32, but at least 8.
  EXPECT_DOUBLE_EQ(shown["box"][0].get<double>(), 1220 + 44 - width);
  EXPECT_DOUBLE_EQ(shown["box"][1].get<double>(), 8);
  EXPECT_DOUBLE_EQ(pixels(shown["arrow"]), width - 49)
      << "the arrow centred on the anchor: x - left - 5";
  EXPECT_EQ(shown["title"], "发现新版本：Tavrin 0.2.0，点击更新");
  EXPECT_EQ(shown["notes"], "修复若干问题");
  EXPECT_EQ(shown["atCentre"], "under") << "pointer events pass through to the page";

  run(request(kAnchored, false));
  EXPECT_EQ(drawn()["hidden"], true);
  run(request(nullptr));
  EXPECT_EQ(drawn()["hidden"], true);
  run(request(json{{"x", 1220}, {"y", 120}, {"title", "再次"}, {"notes", ""}}));
  shown = drawn();
  EXPECT_EQ(shown["count"], 1) << "one element, reused";
  EXPECT_EQ(shown["styles"], 2) << "one style element of its own beside the page's";
  EXPECT_EQ(shown["hidden"], false);
  EXPECT_DOUBLE_EQ(shown["box"][1].get<double>(), 120 - 32);
  EXPECT_EQ(shown["notesDisplay"], "none") << "empty notes are not displayed";
}

TEST_F(UpdateTooltip, PlacementAtTheEdges) {
  page = open_content("/e2e/content.html");
  ASSERT_TRUE(page);
  // Without x and y: anchored 44 pixels left of the right edge, 34 down in toolbar coordinates.
  run(request(json{{"title", "发现新版本，点击更新"}, {"notes", ""}}));
  json shown = drawn();
  double width = shown["box"][2];
  EXPECT_DOUBLE_EQ(shown["box"][0].get<double>(), 1280 - 12 - width);
  EXPECT_DOUBLE_EQ(shown["box"][1].get<double>(), 8);

  // An anchor near the left edge: the element stops 12 pixels in, the arrow 12 pixels in.
  run(request(json{{"x", 20}, {"y", 34}, {"title", "发现新版本，点击更新"}, {"notes", ""}}));
  shown = drawn();
  EXPECT_DOUBLE_EQ(shown["box"][0].get<double>(), 12);
  EXPECT_EQ(shown["arrow"], "12px");
  // An anchor far right: the arrow never passes w - 22.
  run(request(json{{"x", 5000}, {"y", 34}, {"title", "发现新版本，点击更新"}, {"notes", ""}}));
  shown = drawn();
  width = shown["box"][2];
  EXPECT_DOUBLE_EQ(pixels(shown["arrow"]), width - 22);
  page.reset();

  // A viewport too narrow for the element and its margins: it starts 12 pixels in.
  page = open_content("/e2e/content.html", 300);
  ASSERT_TRUE(page);
  run(request(json{{"title", std::string(60, 'x')}, {"notes", ""}}));
  shown = drawn();
  EXPECT_DOUBLE_EQ(shown["box"][0].get<double>(), 12);
  EXPECT_DOUBLE_EQ(shown["box"][2].get<double>(), 300 - 24);
}

TEST_F(UpdateTooltip, NotesStayPlainTextAndShowFourLinesAtMost) {
  page = open_content("/e2e/content.html");
  ASSERT_TRUE(page);
  run(request(json{{"x", 1220},
                   {"y", 33.5},
                   {"title", "<b>Tavrin</b> 0.2.0"},
                   {"notes", "一\n二\n三\n四\n五\n<img src=x onerror=alert(1)>"}}));
  json shown = drawn();
  EXPECT_EQ(shown["title"], "<b>Tavrin</b> 0.2.0");
  EXPECT_EQ(shown["titleChildren"], 0) << "markup in a title shows as text";
  EXPECT_EQ(shown["notes"], "一\n二\n三\n四\n五\n<img src=x onerror=alert(1)>");
  EXPECT_EQ(page_value(*page->view, "document.images.length"), 0);
  EXPECT_LE(shown["notesHeight"].get<double>(), 78.0);
  EXPECT_GT(shown["notesHeight"].get<double>(), 3 * 19.5) << "four lines of 19.5 pixels show";
}

TEST_F(UpdateTooltip, AnyPressBlurResizeOrEscapeHidesIt) {
  page = open_content("/e2e/content.html");
  ASSERT_TRUE(page);
  for (const char* hide : {
           "document.getElementById('under').dispatchEvent(new PointerEvent('pointerdown', "
           "{ bubbles: true }));",
           "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));",
           "window.dispatchEvent(new Event('blur'));",
           "window.dispatchEvent(new Event('resize'));",
       }) {
    run(request(kAnchored));
    ASSERT_EQ(drawn()["hidden"], false);
    run(hide);
    EXPECT_EQ(drawn()["hidden"], true) << hide;
  }
  run(request(kAnchored));
  run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));");
  EXPECT_EQ(drawn()["hidden"], false) << "other keys leave it";
}

TEST_F(UpdateTooltip, ARequestBeforeTheBodyShowsOnceTheContentIsLoaded) {
  // The request arrives while the document has no body yet.
  serve("/e2e/early.html", "<!doctype html><html><head><script>" + request(kAnchored) +
                               "</script></head><body><div id=\"under\"></div></body></html>");
  page = open_content("/e2e/early.html");
  ASSERT_TRUE(page);
  json shown = drawn();
  EXPECT_EQ(shown["count"], 1);
  EXPECT_EQ(shown["hidden"], false);
  page.reset();

  // A press while the document still loads cancels the waiting request.
  serve("/e2e/early-cancelled.html",
        "<!doctype html><html><head><script>" + request(kAnchored) +
            "document.dispatchEvent(new PointerEvent('pointerdown'));</script></head>"
            "<body><div id=\"under\"></div></body></html>");
  page = open_content("/e2e/early-cancelled.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(drawn()["count"], 0);
}

}  // namespace
}  // namespace tavrin::e2e
