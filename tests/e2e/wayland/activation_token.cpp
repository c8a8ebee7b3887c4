// Asks the compositor of WAYLAND_DISPLAY for an activation token, as a launcher does before it
// starts a program, and prints it. Exits 2 when the compositor offers no xdg-activation.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

// Both callbacks write through their data pointer into storage that main owns: one stores the
// bound global in Globals, the other the token text in a string. They run only while main reads
// the connection, first in a roundtrip and then in a dispatch loop, so that storage and the
// listeners must outlive both.
struct Globals {
  xdg_activation_v1* activation = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    globals->activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Needed although it does nothing: libwayland aborts when an event arrives for a null listener
// entry.
void on_global_remove(void*, wl_registry*, uint32_t) {}

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::string*>(data) = token;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot connect to the Wayland display\n");
    return 1;
  }
  Globals globals;
  const wl_registry_listener registry_listener{&on_global, &on_global_remove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  // The registry's globals are announced during this roundtrip; before it activation is still
  // null.
  wl_display_roundtrip(display);
  if (!globals.activation) {
    std::fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
    wl_display_disconnect(display);
    return 2;
  }
  std::string token;
  const xdg_activation_token_v1_listener token_listener{&on_done};
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(globals.activation);
  xdg_activation_token_v1_add_listener(request, &token_listener, &token);
  xdg_activation_token_v1_set_app_id(request, "cn.tavrin.desktop");
  xdg_activation_token_v1_commit(request);
  // Each dispatch blocks until events arrive, and on_done fills token from inside it. A lost
  // connection gives a negative result and leaves token empty, which becomes exit status 1 below.
  while (token.empty() && wl_display_dispatch(display) >= 0) {
  }
  xdg_activation_token_v1_destroy(request);
  xdg_activation_v1_destroy(globals.activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (token.empty()) return 1;
  std::printf("%s\n", token.c_str());
  return 0;
}
