/*
 * Issues, redeems and releases the tokens that stand for picked files. The shared state is one
 * table in State from token to AuthorizedFile, touched only under its lock. Issuing, redeeming and
 * releasing each prune expired entries first, so an expired token is never found. A token is good
 * for one take.
 */
#include <limits>

#include "native_file_dialogs/local_files.hpp"

namespace tavrin::native_file_dialogs {

namespace {
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares against the space left, so the sum never wraps; a wrapped expiry would lie in the
  // past and be pruned at once.
  return a > kMax - b ? kMax : a + b;
}
}  // namespace

void prune_expired_authorizations(std::unordered_map<std::string, AuthorizedFile>& table,
                                  std::uint64_t now) {
  // The expiry moment itself is already too late: an entry expiring at 5000 is kept at 4999 and
  // removed at 5000.
  std::erase_if(table, [now](const auto& entry) { return entry.second.expires_at_millis <= now; });
}

// Tokens and entries are prepared before the lock is taken, so it covers only pruning and
// inserting. The batch enters the table in one locked step, and if the lock fails no token is
// returned.
Expected<std::vector<SelectedLocalFile>> authorize_inspected_files(
    State& state, std::vector<InspectedLocalFile> files, std::uint64_t now) {
  const std::uint64_t expiry = saturating_add(now, kReadAuthorizationTtlMs);
  std::vector<std::pair<std::string, AuthorizedFile>> prepared;
  std::vector<SelectedLocalFile> selected;
  prepared.reserve(files.size());
  selected.reserve(files.size());
  for (auto& file : files) {
    std::string token = next_token(state, "read");
    // Copies the token and name before the next statement moves the token and path away.
    selected.push_back({token, file.name, file.size, file.last_modified_millis});
    prepared.emplace_back(std::move(token),
                          AuthorizedFile{std::move(file.path), file.size, file.last_modified_millis,
                                         expiry, file.device, file.inode});
  }
  auto stored = state.authorized_files.with_lock([&](auto& table) {
    prune_expired_authorizations(table, now);
    for (auto& [token, file] : prepared) table.insert_or_assign(std::move(token), std::move(file));
  });
  if (!stored) return unexpected(std::string(kAuthorizationsUnavailable));
  return selected;
}

Expected<SelectedLocalFile> authorize_file(State& state, fs::path path) {
  auto inspected = inspect_local_pdf(std::move(path));
  if (!inspected) return unexpected(std::move(inspected).error());
  std::vector<InspectedLocalFile> one;
  one.push_back(std::move(*inspected));
  auto selected = authorize_inspected_files(state, std::move(one), now_millis(state.clock()));
  if (!selected) return unexpected(std::move(selected).error());
  if (selected->empty()) return unexpected(std::string("无法创建本地文件授权。"));
  return std::move(selected->front());
}

// Extracting removes the entry, so a second call with the same token fails. Unknown, expired and
// already used tokens get the same message; the outer check reports a failed lock, the inner one a
// token not found.
Expected<AuthorizedFile> take_authorized_file(State& state, const std::string& token,
                                              std::uint64_t now) {
  auto taken = state.authorized_files.with_lock([&](auto& table) -> std::optional<AuthorizedFile> {
    prune_expired_authorizations(table, now);
    auto node = table.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!taken) return unexpected(std::string(kAuthorizationsUnavailable));
  if (!*taken) return unexpected(std::string("本地文件授权已失效，请重新选择。"));
  return std::move(**taken);
}

InvokeReply release_selected_local_files(State& state, const std::vector<std::string>& tokens) {
  const std::uint64_t now = now_millis(state.clock());
  auto released = state.authorized_files.with_lock([&](auto& table) {
    prune_expired_authorizations(table, now);
    // Erasing an absent key does nothing, so unknown, repeated or already taken tokens still lead
    // to a successful reply.
    for (const auto& token : tokens) table.erase(token);
  });
  if (!released) return InvokeReply::error(kAuthorizationsUnavailable);
  return InvokeReply::json("null");
}

}  // namespace tavrin::native_file_dialogs
