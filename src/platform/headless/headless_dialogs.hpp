#pragma once
// Panels answered from a script the test writes beforehand. Every request is recorded, and so is
// every message, which the user closes at once.
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.hpp"

namespace tavrin::platform::headless {

class HeadlessDialogs final : public Dialogs {
 public:
  enum class Kind { Files, Folder, Save };

  // What the user does in the next panel of a kind: choose these places, cancel, or the panel
  // fails to open with the given text.
  struct Cancel {};
  struct Fail {
    std::string error;
  };
  using Answer = std::variant<std::vector<ChosenLocation>, Cancel, Fail>;

  struct Request {
    Kind kind;
    std::vector<FileFilter> filters;  // open panels
    std::string proposed_name;        // save panel
  };

  void script(Kind kind, Answer answer);
  // Shorthands for the common answers.
  void choose_files(std::vector<std::filesystem::path> paths);
  void choose_folder(std::filesystem::path folder);
  void choose_save_target(std::filesystem::path target);
  void cancel_next(Kind kind);

  std::vector<Request> requests() const;
  std::size_t pending(Kind kind) const;
  std::vector<MessageRequest> messages() const;

  Result<std::optional<std::vector<ChosenLocation>>> pick_files(
      const PickFilesRequest& request) override;
  Result<std::optional<ChosenLocation>> pick_folder(const PickFolderRequest& request) override;
  Result<std::optional<ChosenLocation>> pick_save_target(const SaveRequest& request) override;
  Status show_message(const MessageRequest& request) override;

 private:
  // Takes the next answer of `kind`; a panel with nothing scripted fails, so a test notices.
  Result<std::optional<std::vector<ChosenLocation>>> next(Request request);

  mutable std::mutex mutex_;
  std::deque<std::pair<Kind, Answer>> script_;
  std::vector<Request> requests_;
  std::vector<MessageRequest> messages_;
};

}  // namespace tavrin::platform::headless
