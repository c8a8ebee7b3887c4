#pragma once
// Native open and save panels, and messages. The panel calls block until the user closes the
// panel, so they are made from the blocking pool; the backend shows the panel on the main loop and
// answers from there.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::platform {

// What a panel reports for one chosen place: a local path, or a URL when the place has none.
struct ChosenLocation {
  std::optional<std::filesystem::path> path;
  std::string url;

  static ChosenLocation from_path(std::filesystem::path p) { return {std::move(p), {}}; }
  static ChosenLocation from_url(std::string u) { return {std::nullopt, std::move(u)}; }
};

// One file-type filter: a name and extensions without the dot, matched in any letter case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct PickFilesRequest {
  std::vector<FileFilter> filters;
};

struct PickFolderRequest {
  std::vector<FileFilter> filters;
};

struct SaveRequest {
  std::string proposed_name;
};

// A message that the user reads and closes: a headline (also the window's title), the text under
// it and the label of the one button; kept over the window `window_label` names, if any.
struct MessageRequest {
  std::string headline;
  std::string text;
  std::string close_label;
  std::string window_label;
};

// Registered as app state by the backend. Each panel call answers nothing when the user cancels,
// and an error when the panel could not be shown; never call one from the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::optional<std::vector<ChosenLocation>>> pick_files(
      const PickFilesRequest& request) = 0;
  virtual Result<std::optional<ChosenLocation>> pick_folder(const PickFolderRequest& request) = 0;
  virtual Result<std::optional<ChosenLocation>> pick_save_target(const SaveRequest& request) = 0;
  // Shows the message in a modal window and returns once the user has closed it, running the
  // main loop meanwhile; an error when the program began to quit first. Main thread only.
  virtual Status show_message(const MessageRequest& request) = 0;
};

}  // namespace tavrin::platform
