// Opening an item through the real GIO opener where no program handles "zotero" links: the
// command answers null at once, and the failure reaches standard error only.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/gtk/gtk_opener.hpp"
#include "support_headless/headless_fixture.hpp"
#include "zotero/zotero.hpp"

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ZoteroItemOpening, WithoutAHandlerTheLinkIsAnsweredNullAndItsFailureGoesToStandardError) {
  tavrin::testing::TempFolder temp;
  // No desktop entries and no default applications anywhere: nothing handles "zotero".
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    setenv(name, (temp.path() / "empty").c_str(), 1);
  auto app = tavrin::testing::bare_app(temp.path());
  app->manage(tavrin::platform::gtk::make_gtk_opener());

  const auto log = temp.path() / "stderr.txt";
  const int saved = dup(STDERR_FILENO);
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  const auto reply = tavrin::zotero::open_zotero_item(*app, "QX7K2M9P");
  // The outcome comes back through the main context.
  const std::string line = "[Tavrin Desktop] failed to open zotero://select/library/items/QX7K2M9P";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (read_all(log).find(line) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(10ms);
  }
  dup2(saved, STDERR_FILENO);
  close(saved);

  EXPECT_EQ(reply.kind, tavrin::platform::InvokeReply::Kind::Json);
  EXPECT_EQ(reply.data, "null");
  EXPECT_NE(read_all(log).find(line + ": "), std::string::npos) << read_all(log);
}

}  // namespace
