/*
 * Calls the shell's registered window callback, and does nothing when none is set.
 */
#include "updates/update_shell_links.hpp"

namespace tavrin::updates {

void show_main_window_for_updates(platform::App& app) {
  if (auto links = app.state<UpdateShellLinks>(); links && links->show_main_window)
    links->show_main_window(app);
}

}  // namespace tavrin::updates
