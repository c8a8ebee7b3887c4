/*
 * Common ground for the Zotero tests: builders for API-shaped JSON records, a blocking task runner
 * and a fixture. The fixture starts the server before creating the app, because the endpoint
 * handed to the app needs the server's origin.
 */
#pragma once
// A fake Zotero on a free loopback port and a headless app pointed at it.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/zotero/fake_zotero.hpp"
#include "support_headless/headless_fixture.hpp"
#include "zotero/zotero.hpp"

namespace tavrin::zotero::testing {

using nlohmann::json;
using tavrin::testing::FakeZotero;
using tavrin::testing::Script;

inline json item(const std::string& key, std::uint64_t version, json data) {
  // Only a missing type is filled in, so a test can pass another one.
  if (!data.contains("itemType")) data["itemType"] = "journalArticle";
  return json{{"key", key}, {"version", version}, {"data", std::move(data)}};
}

inline json pdf_attachment(const std::string& key, std::uint64_t version, const std::string& parent,
                           json data = json::object()) {
  // The type is forced, while a content type given by the caller is kept. An empty parent leaves
  // the field out altogether.
  data["itemType"] = "attachment";
  if (!data.contains("contentType")) data["contentType"] = "application/pdf";
  if (!parent.empty()) data["parentItem"] = parent;
  return json{{"key", key}, {"version", version}, {"data", std::move(data)}};
}

// Runs a task to its end on the app's run time.
template <class T>
T finish(platform::App& app, platform::Task<T> task) {
  return app.runtime().block_on(std::move(task));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps line endings as given, and the stream closes on return, so the file is
  // complete for the next reader.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class ZoteroFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here is fatal and keeps the test body from running without a server.
    ASSERT_TRUE(zotero.start());
    app = tavrin::testing::bare_app(temp.path());
    app->manage(std::make_shared<ZoteroEndpoint>(ZoteroEndpoint::at(zotero.origin())));
  }

  std::string api(const std::string& rest) const { return zotero.origin() + "/api" + rest; }

  // Members are destroyed in reverse order, so the app goes first, while the server and folder
  // still exist.
  tavrin::testing::TempFolder temp;
  FakeZotero zotero;
  std::unique_ptr<platform::headless::HeadlessApp> app;
};

}  // namespace tavrin::zotero::testing
