// Gives the seat of the compositor of WAYLAND_DISPLAY a pointer and a keyboard, as plugging in a
// mouse and a keyboard does: a headless sway has neither, so its clients get no pointer, no
// keyboard focus and no keys. sway's own seat commands (`seat seat0 cursor ...`) then move and
// click the pointer. Prints "ready" once both devices are there and keeps them until its standard
// input closes. Exits 2 when the compositor offers no virtual devices.
//
// With `--keys COMBO` (for example "ctrl+l": modifiers ctrl, shift, alt, then a key by its keysym
// name) it instead types that combination on a keyboard of its own and ends. Its keymap is the
// one of the lasting keyboard, so a client that reads the keys before it has taken the new keymap
// still reads them right (a keymap of only the keys typed, as wtype makes, is misread that way).
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    globals->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

// The default keymap (us).
class Keymap {
 public:
  Keymap()
      : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
        keymap_(context_ ? xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                         : nullptr) {}
  ~Keymap() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // Gives `keyboard` this keymap: a keyboard has one before it sends keys.
  bool send(zwp_virtual_keyboard_v1* keyboard) const {
    char* text = keymap_ ? xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) return false;
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
    const bool sent = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    if (sent)
      zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                     static_cast<uint32_t>(size));
    if (fd >= 0) ::close(fd);
    std::free(text);
    return sent;
  }

  // The evdev code of the first key that gives `keysym` at level 1, or -1.
  int code_of(xkb_keysym_t keysym) const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_);
         key <= xkb_keymap_max_keycode(keymap_); ++key) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, 0, &syms) > 0 && syms[0] == keysym)
        return static_cast<int>(key) - 8;
    }
    return -1;
  }
  uint32_t mask_of(const char* modifier) const {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, modifier);
    return index == XKB_MOD_INVALID ? 0 : 1u << index;
  }

 private:
  xkb_context* context_;
  xkb_keymap* keymap_;
};

// Types `combo` ("ctrl+l") on `keyboard`: the modifiers' keys held around the key.
bool type_keys(zwp_virtual_keyboard_v1* keyboard, const Keymap& keymap, std::string combo) {
  struct Modifier {
    const char* name;
    const char* xkb;
    int code;  // left ctrl, shift, alt
  };
  constexpr Modifier kModifiers[] = {{"ctrl", XKB_MOD_NAME_CTRL, 29},
                                     {"shift", XKB_MOD_NAME_SHIFT, 42},
                                     {"alt", XKB_MOD_NAME_ALT, 56}};
  std::vector<int> held;
  uint32_t mask = 0;
  for (auto plus = combo.find('+'); plus != std::string::npos; plus = combo.find('+')) {
    const std::string name = combo.substr(0, plus);
    combo.erase(0, plus + 1);
    const Modifier* found = nullptr;
    for (const auto& m : kModifiers)
      if (name == m.name) found = &m;
    if (!found) return false;
    held.push_back(found->code);
    mask |= keymap.mask_of(found->xkb);
  }
  const int key = keymap.code_of(xkb_keysym_from_name(combo.c_str(), XKB_KEYSYM_NO_FLAGS));
  if (key < 0) return false;
  uint32_t time = 0;
  for (int code : held) zwp_virtual_keyboard_v1_key(keyboard, ++time, code, 1);
  zwp_virtual_keyboard_v1_modifiers(keyboard, mask, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard, ++time, key, 1);
  zwp_virtual_keyboard_v1_key(keyboard, ++time, key, 0);
  for (int code : held) zwp_virtual_keyboard_v1_key(keyboard, ++time, code, 0);
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keys = argc == 3 && std::strcmp(argv[1], "--keys") == 0;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot connect to the Wayland display\n");
    return 1;
  }
  Globals globals;
  const wl_registry_listener listener{&on_global, &on_global_remove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &globals);
  wl_display_roundtrip(display);
  if (!globals.seat || !globals.pointers || !globals.keyboards) {
    std::fprintf(stderr, "the compositor offers no seat, virtual pointer or virtual keyboard\n");
    wl_display_disconnect(display);
    return 2;
  }
  const Keymap keymap;
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  if (!keymap.send(keyboard)) {
    std::fprintf(stderr, "cannot make a keymap\n");
    return 1;
  }
  if (keys) {
    const bool typed = type_keys(keyboard, keymap, argv[2]);
    if (!typed) std::fprintf(stderr, "cannot type %s\n", argv[2]);
    wl_display_roundtrip(display);
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
    zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
    wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return typed ? 0 : 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  // Serves the connection until the test closes standard input or the compositor goes away.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
  for (;;) {
    wl_display_flush(display);
    if (::poll(fds, 2, -1) < 0) break;
    if (fds[0].revents) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    if (fds[1].revents && wl_display_dispatch(display) < 0) break;
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
  zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
  wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
