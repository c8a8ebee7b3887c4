#pragma once
#include <memory>
#include <string>

#include "platform/app.hpp"

namespace tavrin::desktop_shell {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainToolbarLabel = "main-toolbar";
inline constexpr const char* kMainContentLabel = "main-content";
inline constexpr const char* kSettingsWindowLabel = "desktop-settings";
inline constexpr double kToolbarHeight = 44;

// The user agent of every web view the shell creates.
std::string desktop_user_agent();

struct MainWindowLayout {
  platform::LogicalBounds toolbar;
  platform::LogicalBounds content;
};
// The two web views' bounds for a window of `inner` physical pixels at `scale`.
MainWindowLayout main_window_layout(platform::PhysicalSize inner, double scale);

// The configured host without trailing slashes, then "/papers".
std::string tavrin_papers_url();

platform::Result<std::shared_ptr<platform::Window>> build_main_window(platform::App& app);
platform::Status build_main_window_webviews(platform::App& app, platform::Window& window,
                                            const std::string& start_url,
                                            const std::string& initialization_script);
// Callable from any thread: the work runs on the main thread.
void show_main_window(platform::App& app);
// The same, granted as the user's action whose activation token this is (empty: none).
void show_main_window_with_activation(platform::App& app, std::string activation_token);
void reload_main_content_webview(platform::App& app);
void layout_main_window_webviews(platform::App& app, platform::Window& window);
void handle_window_event(platform::App& app, platform::Window& window,
                         platform::WindowEvent& event);
void handle_toolbar_page_load(platform::App& app, platform::PageLoadEvent event);

}  // namespace tavrin::desktop_shell
