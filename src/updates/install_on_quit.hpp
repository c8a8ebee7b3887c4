#pragma once
// Install on quit: the background download of a release whose policy asks for it.
#include "platform/app.hpp"
#include "updates/update_state.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {

// Starts the background download for install on quit, unless an update flow holds the update
// lock. Returns at once and reports nothing.
void queue_desktop_update_for_install_on_quit(platform::App& app, UpdateRelease release,
                                              DesktopUpdateMetadata metadata);

}  // namespace tavrin::updates
