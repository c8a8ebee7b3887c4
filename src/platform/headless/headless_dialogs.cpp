/*
 * Answers file, folder and save panels from one queue of scripted answers and records what was
 * asked. The choose and cancel helpers feed script(), which appends to the queue; the pick methods
 * build a Request and pass it to next(), which takes the oldest answer of the same kind. One mutex
 * guards the queue and both records. It is not recursive, so a method that holds it must not call
 * another one that locks.
 */
#include "platform/headless/headless_dialogs.hpp"

#include <algorithm>

namespace tavrin::platform::headless {

void HeadlessDialogs::script(Kind kind, Answer answer) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(kind, std::move(answer));
}

void HeadlessDialogs::choose_files(std::vector<std::filesystem::path> paths) {
  std::vector<ChosenLocation> chosen;
  for (auto& p : paths) chosen.push_back(ChosenLocation::from_path(std::move(p)));
  script(Kind::Files, std::move(chosen));
}

void HeadlessDialogs::choose_folder(std::filesystem::path folder) {
  script(Kind::Folder, std::vector<ChosenLocation>{ChosenLocation::from_path(std::move(folder))});
}

void HeadlessDialogs::choose_save_target(std::filesystem::path target) {
  script(Kind::Save, std::vector<ChosenLocation>{ChosenLocation::from_path(std::move(target))});
}

void HeadlessDialogs::cancel_next(Kind kind) { script(kind, Cancel{}); }

std::vector<HeadlessDialogs::Request> HeadlessDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HeadlessDialogs::pending(Kind kind) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      script_.begin(), script_.end(), [kind](const auto& entry) { return entry.first == kind; }));
}

std::vector<MessageRequest> HeadlessDialogs::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

Status HeadlessDialogs::show_message(const MessageRequest& request) {
  std::lock_guard lock(mutex_);
  messages_.push_back(request);
  return {};
}

Result<std::optional<std::vector<ChosenLocation>>> HeadlessDialogs::next(Request request) {
  std::lock_guard lock(mutex_);
  const Kind kind = request.kind;
  // Recorded before the search, so a request that finds no answer still shows up in requests().
  requests_.push_back(std::move(request));
  // Matches by kind, not by position: with Save, Files, Files queued, a Files request takes the
  // second entry and leaves Save, Files.
  auto it = std::find_if(script_.begin(), script_.end(),
                         [kind](const auto& entry) { return entry.first == kind; });
  if (it == script_.end()) return unexpected(std::string("no scripted panel answer"));
  // Moved out before the erase, which destroys the entry and invalidates the iterator.
  Answer answer = std::move(it->second);
  script_.erase(it);
  if (auto* fail = std::get_if<Fail>(&answer)) return unexpected(std::move(fail->error));
  if (std::holds_alternative<Cancel>(answer)) {
    // Cancelling is a success that holds an empty optional, so callers can tell it from a panel
    // that failed.
    return std::optional<std::vector<ChosenLocation>>();
  }
  return std::optional<std::vector<ChosenLocation>>(
      std::move(std::get<std::vector<ChosenLocation>>(answer)));
}

Result<std::optional<std::vector<ChosenLocation>>> HeadlessDialogs::pick_files(
    const PickFilesRequest& request) {
  return next({Kind::Files, request.filters, {}});
}

namespace {
Result<std::optional<ChosenLocation>> first_of(
    Result<std::optional<std::vector<ChosenLocation>>> answer) {
  if (!answer) return unexpected(std::move(answer).error());
  // A cancelled panel and a scripted empty list both come back as no location.
  if (!*answer || (*answer)->empty()) return std::optional<ChosenLocation>();
  return std::optional<ChosenLocation>(std::move((*answer)->front()));
}
}  // namespace

Result<std::optional<ChosenLocation>> HeadlessDialogs::pick_folder(
    const PickFolderRequest& request) {
  return first_of(next({Kind::Folder, request.filters, {}}));
}

Result<std::optional<ChosenLocation>> HeadlessDialogs::pick_save_target(
    const SaveRequest& request) {
  return first_of(next({Kind::Save, {}, request.proposed_name}));
}

}  // namespace tavrin::platform::headless
