#pragma once
// A release with the policy "installOnQuit" is downloaded and verified in the background, parked
// in memory, and installed when the user quits from the tray.
#include "platform/app.hpp"
#include "updates/update_facility.hpp"
#include "updates/update_state.hpp"

namespace tavrin::updates {

// A downloaded, verified update waiting for the user to quit.
struct PendingDesktopUpdate {
  UpdateRelease release;
  ArchiveBytes archive;
};

// Starts the background download unless an update flow holds the lock; returns at once.
void queue_desktop_update_for_install_on_quit(platform::App& app, UpdateRelease release,
                                              DesktopUpdateMetadata facts);

// The tray's quit: installs a parked update and relaunches, relaunches when a restart is pending,
// or else exits with code 0. Main thread.
void quit_desktop_app(platform::App& app);

// The program is ending by another way than the update flows' own: stop their work.
void note_exit_requested(platform::App& app);

}  // namespace tavrin::updates
