// Whole save recovery journals. The reader must never crash; what it reads must come back
// unchanged through the writer and the reader; and start-up recovery, run on a journal file of
// these bytes in a throwaway folder, may ask to delete staging files only, and must leave the
// journal on disk and the record table agreeing with each other.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "fuzzing.hpp"
#include "native_file_dialogs/local_files.hpp"

namespace nfd = tavrin::native_file_dialogs;
namespace fs = std::filesystem;
using tavrin::fuzzing::require;
using Table = std::unordered_map<std::string, nfd::SaveRecoveryRecord>;

namespace {

// The folder start-up works in, made once per run and removed at its end.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-fuzz-journal-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder");
    root = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path data() const { return root / "data"; }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

// Real file operations inside the data folder; anything else is only checked, never done, since
// the records name paths anywhere. No flushes: nothing here needs to survive a power cut.
class ContainedOps final : public nfd::FileOps {
 public:
  std::error_code create_new(const fs::path& path, nfd::UniqueFd& file) override {
    require(inside(path), "journal files are created beside the journal");
    return FileOps::create_new(path, file);
  }
  std::error_code full_flush(int) override { return {}; }
  std::error_code sync_folder(const fs::path&) override { return {}; }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    require(inside(from) && inside(to), "journal renames stay beside the journal");
    return FileOps::rename(from, to);
  }
  std::error_code remove(const fs::path& path) override {
    if (inside(path)) return FileOps::remove(path);
    // What the system would be asked to delete is the path up to its first NUL.
    const fs::path asked(path.c_str());
    require(asked == path, "a deletion asks for the whole path");
    require(nfd::is_staging_file_name(asked), "only staging files are deleted");
    return {};
  }

 private:
  static bool inside(const fs::path& path) { return path.parent_path() == scratch().data(); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Table table_of(const std::vector<nfd::SaveRecoveryRecord>& records) {
  Table table;
  for (const auto& record : records) table.insert_or_assign(record.token, record);
  return table;
}

// The writer's text, read back, gives the table again, and writing that gives the same text.
void check_round_trip(const Table& table) {
  const auto encoded = nfd::encode_recovery_journal(table);
  require(encoded.has_value(), "whatever was read can be written");
  const auto again = nfd::read_recovery_journal(*encoded);
  require(again.has_value(), "the writer's journal reads");
  require(again->sessions.size() == table.size(), "every record comes back");
  require(std::is_sorted(again->sessions.begin(), again->sessions.end(),
                         [](const auto& a, const auto& b) { return a.token < b.token; }),
          "records are written in token order");
  for (const auto& record : again->sessions) {
    const auto it = table.find(record.token);
    require(it != table.end() && it->second == record, "records come back unchanged");
  }
  require(nfd::encode_recovery_journal(table_of(again->sessions)).value() == *encoded,
          "writing is stable");
}

void check_startup(std::string_view journal_bytes,
                   const std::vector<nfd::SaveRecoveryRecord>& records) {
  const fs::path data = scratch().data();
  std::error_code ec;
  fs::remove_all(data, ec);
  fs::create_directories(data);
  const fs::path journal = data / nfd::kJournalName;
  {
    std::ofstream out(journal, std::ios::binary);
    out.write(journal_bytes.data(), static_cast<std::streamsize>(journal_bytes.size()));
  }
  // The records that are not staging files stay; of two with one token the later one counts.
  Table kept;
  for (const auto& record : records) {
    if (!nfd::is_staging_file_name(fs::path(record.temporaryPath))) {
      kept.insert_or_assign(record.token, record);
    }
  }
  static const tavrin::support::FakeClock clock(1'700'000'000'000);
  auto state =
      nfd::State::initialize_in(data, nfd::StateOptions{&clock, std::make_shared<ContainedOps>()});
  require(state.has_value(), "start-up succeeds on a readable journal");
  const auto table = (*state)->recovery_records.with_lock([](const Table& t) { return t; });
  require(table.has_value() && *table == kept, "the table holds the records that stay");
  require(read_file(journal) == nfd::encode_recovery_journal(kept).value(),
          "the journal holds the table");
  require(std::distance(fs::directory_iterator(data), fs::directory_iterator()) == 1,
          "nothing but the journal is left beside it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tavrin::fuzzing::text_of(data, size);
  const auto journal = nfd::read_recovery_journal(text);
  if (!journal) return 0;
  check_round_trip(table_of(journal->sessions));
  check_startup(text, journal->sessions);
  return 0;
}
