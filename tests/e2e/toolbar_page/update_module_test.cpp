// The toolbar update module's case table once more, in WebKitGTK: imported by the built-in toolbar
// page from its own origin, with the same cases that `node --test` runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scripted_shell.hpp"

namespace tavrin::e2e {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToolbarUpdateModule, TheSharedCasesPassInTheToolbarPage) {
  const std::string cases = read_file(TAVRIN_SOURCE_DIR "/tests/pages/toolbar_update_cases.mjs");
  ASSERT_FALSE(cases.empty());
  serve("/e2e/toolbar_update_cases.mjs", cases, "text/javascript; charset=utf-8");
  shell().reset();
  auto page = open_toolbar();
  ASSERT_TRUE(page);
  auto outcome = page_value(*page->view,
                            "Promise.all([import('./toolbar-update.mjs'), "
                            "import('/e2e/toolbar_update_cases.mjs')])"
                            ".then(([module, cases]) => cases.runToolbarUpdateCases(module))");
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->contains("ran")) << outcome->dump();
  EXPECT_GE((*outcome)["ran"].get<int>(), 40);
  EXPECT_EQ((*outcome)["failures"], nlohmann::json::array()) << outcome->dump(2);
  page.reset();
  shell().reset();
}

}  // namespace
}  // namespace tavrin::e2e
