#include "updates/install_on_quit.hpp"

namespace tavrin::updates {

// The background download, parking and install at quit are not part of this build yet: the
// release is dropped and nothing starts.
void queue_desktop_update_for_install_on_quit(platform::App& app, UpdateRelease release,
                                              DesktopUpdateMetadata metadata) {
  (void)app;
  (void)release;
  (void)metadata;
}

}  // namespace tavrin::updates
