#pragma once
// A headless app with scripted panels, and a local-file state on a fake clock, in a fresh folder.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "native_file_dialogs/local_files.hpp"
#include "platform/headless/headless_dialogs.hpp"
#include "support_headless/headless_fixture.hpp"

namespace tavrin::native_file_dialogs::testing {

namespace fs = std::filesystem;
using platform::headless::HeadlessDialogs;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in a folder, hidden ones included, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct LocalFilesFixture {
  explicit LocalFilesFixture(std::int64_t start_ms = 1'700'000'000'000,
                             std::shared_ptr<FileOps> ops = nullptr)
      : clock(start_ms), app(tavrin::testing::bare_app(temp.path())) {
    dialogs = std::make_shared<HeadlessDialogs>();
    app->manage<platform::Dialogs>(dialogs);
    data = temp.path() / "data";
    files = temp.path() / "files";
    fs::create_directories(files);
    state = std::make_shared<State>(data / kJournalName, StateOptions{&clock, std::move(ops)});
  }

  fs::path journal() const { return data / kJournalName; }
  // Waits until the journal holds every change handed to its writer.
  void settle() const {
    if (auto* writer = state->journal_writer()) writer->settle();
  }
  // The first staging file of a save opened with `token`.
  fs::path staging_of(const std::string& token) const {
    return state->save_sessions.with_lock([&](auto& t) { return t.at(token).temporary_path; })
        .value();
  }
  // Runs a task command to its end on the app's run time.
  template <class T>
  T run(platform::Task<T> task) {
    return app->runtime().block_on(std::move(task));
  }
  std::string reply_json(const InvokeReply& r) const {
    return r.kind == InvokeReply::Kind::Json ? r.data : "<" + r.data + ">";
  }
  std::string reply_json(platform::Task<InvokeReply> task) {
    return reply_json(run(std::move(task)));
  }
  // Opens a save onto `target` and answers its token.
  std::string begin_save(const fs::path& target, const std::string& name = "x.pdf") {
    dialogs->choose_save_target(target);
    const auto r = run(begin_native_save(*app, *state, name));
    if (r.kind != InvokeReply::Kind::Json || r.data.size() < 2) return "";
    return r.data.substr(1, r.data.size() - 2);
  }

  tavrin::testing::TempFolder temp;
  support::FakeClock clock;
  std::unique_ptr<platform::headless::HeadlessApp> app;
  std::shared_ptr<HeadlessDialogs> dialogs;
  fs::path data;
  fs::path files;
  std::shared_ptr<State> state;
};

// Poisons a table the way a fault in the middle of an update would.
template <class Table>
void poison(Table& table) {
  try {
    (void)table.with_lock([](auto&) -> int { throw std::runtime_error("fault"); });
  } catch (const std::runtime_error&) {
  }
}

inline const InvokeReply kNull = InvokeReply::json("null");

inline bool same_reply(const InvokeReply& a, const InvokeReply& b) {
  return a.kind == b.kind && a.data == b.data;
}

}  // namespace tavrin::native_file_dialogs::testing
