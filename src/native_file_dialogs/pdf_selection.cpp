/*
 * Turns the PDFs a user picks in the native panel into JSON replies that carry a token, name, size
 * and modification time, but not the path. Both coroutines wait for the panel, authorize the
 * chosen paths through the table in State, and serialize the outcome. The first revokes all
 * earlier tokens and authorizes the paths one at a time. The second drops just the expired tokens
 * and checks the whole batch before any token is issued. An oversized file is then a normal reply
 * with an issue, not an error.
 */
#include "native_file_dialogs/local_files.hpp"
#include "support/json_writer.hpp"

namespace tavrin::native_file_dialogs {

namespace {

support::OrderedJson file_json(const SelectedLocalFile& file) {
  support::OrderedJson j = support::OrderedJson::object();
  j["token"] = file.token;
  j["name"] = file.name;
  j["size"] = file.size;
  j["lastModified"] = file.last_modified_millis;
  return j;
}

support::OrderedJson files_json(const std::vector<SelectedLocalFile>& files) {
  support::OrderedJson list = support::OrderedJson::array();
  for (const auto& file : files) list.push_back(file_json(file));
  return list;
}

}  // namespace

std::string selected_files_json(const std::vector<SelectedLocalFile>& files) {
  return support::to_compact_json(files_json(files));
}

std::string selection_result_json(const NativePdfSelectionResult& result) {
  support::OrderedJson j = support::OrderedJson::object();
  j["files"] = files_json(result.files);
  // Both keys are written in either case: a refusal has an empty "files" array beside the issue,
  // and a success has "issue" set to null.
  if (result.issue) {
    support::OrderedJson issue = support::OrderedJson::object();
    issue["code"] = "FILE_SIZE_EXCEEDED";
    issue["fileName"] = result.issue->file_name;
    issue["actualBytes"] = result.issue->actual_bytes;
    issue["limitBytes"] = result.issue->limit_bytes;
    j["issue"] = std::move(issue);
  } else {
    j["issue"] = nullptr;
  }
  return support::to_compact_json(j);
}

// All or nothing: paths are first inspected and collected, and tokens are made only after the last
// one has passed. With a limit of 100 and sizes 40, 100 and 101, the first two are kept, the third
// returns the issue, and none of the three is authorized. A path that cannot be inspected ends the
// call with an error instead.
Expected<NativePdfSelectionResult> prepare_native_pdf_selection(State& state,
                                                                std::vector<fs::path> paths,
                                                                std::uint64_t max_file_bytes,
                                                                std::uint64_t now) {
  std::vector<InspectedLocalFile> kept;
  kept.reserve(paths.size());
  for (auto& path : paths) {
    auto inspected = inspect_local_pdf(std::move(path));
    if (!inspected) return unexpected(std::move(inspected).error());
    if (inspected->size > max_file_bytes) {
      NativePdfSelectionResult refused;
      refused.issue = NativeSelectionIssue{inspected->name, inspected->size, max_file_bytes};
      return refused;
    }
    kept.push_back(std::move(*inspected));
  }
  auto files = authorize_inspected_files(state, std::move(kept), now);
  if (!files) return unexpected(std::move(files).error());
  NativePdfSelectionResult result;
  result.files = std::move(*files);
  return result;
}

Task<InvokeReply> select_local_pdfs(App& app, State& state, std::string selection_kind,
                                    std::uint64_t max_files) {
  // Every earlier token stops working before the panel opens.
  if (!state.authorized_files.with_lock([](auto& table) { table.clear(); })) {
    co_return InvokeReply::error(kAuthorizationsUnavailable);
  }
  auto paths = co_await pick_local_pdf_paths(app, std::move(selection_kind), max_files);
  if (!paths) co_return InvokeReply::error(std::move(paths).error());
  std::vector<SelectedLocalFile> files;
  for (auto& path : *paths) {
    auto file = authorize_file(state, std::move(path));
    if (!file) co_return InvokeReply::error(std::move(file).error());
    files.push_back(std::move(*file));
  }
  co_return InvokeReply::json(selected_files_json(files));
}

Task<InvokeReply> select_local_pdfs_v2(App& app, State& state, std::string selection_kind,
                                       std::uint64_t max_files, std::uint64_t max_file_bytes) {
  // Read once, before the panel opens, and used again to date the new authorizations, so time
  // spent in the panel counts toward their lifetime.
  const std::uint64_t now = now_millis(state.clock());
  if (!state.authorized_files.with_lock(
          [now](auto& table) { prune_expired_authorizations(table, now); })) {
    co_return InvokeReply::error(kAuthorizationsUnavailable);
  }
  // The table's lock is already released here; it is not held while the user is choosing.
  auto paths = co_await pick_local_pdf_paths(app, std::move(selection_kind), max_files);
  if (!paths) co_return InvokeReply::error(std::move(paths).error());
  auto result = prepare_native_pdf_selection(state, std::move(*paths), max_file_bytes, now);
  if (!result) co_return InvokeReply::error(std::move(result).error());
  co_return InvokeReply::json(selection_result_json(*result));
}

}  // namespace tavrin::native_file_dialogs
