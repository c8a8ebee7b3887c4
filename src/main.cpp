// Process entry: the real desktop backend, then the program's main routine.
#include "desktop_shell/startup.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main(int argc, char** argv) {
  tavrin::platform::gtk::GtkBackend backend;
  return tavrin::desktop_shell::run_desktop_app(backend,
                                                tavrin::platform::ProcessInfo::current(argc, argv));
}
