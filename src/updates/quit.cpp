#include "updates/install_on_quit.hpp"

namespace tavrin::updates {

// Nothing is ever parked for install on quit, nor a restart pending, until the update flows
// arrive with their own change; what is left is the plain exit.
void quit_desktop_app(platform::App& app) { app.exit(0); }

}  // namespace tavrin::updates
