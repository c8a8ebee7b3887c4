#pragma once
// A page call's body, read on a worker thread and then served in its page's order.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/ipc.hpp"

namespace tavrin::platform::gtk {

class GtkApp;
class GtkWebView;

// A call whose body is still to be read; `finish` answers it, on the main thread.
struct BodyCall {
  std::weak_ptr<GtkWebView> view;
  std::string document;
  std::uint64_t number = 0;
  std::string command;
  InvokeBody::Kind kind = InvokeBody::Kind::Json;
  InvokeCaller caller;
  std::function<void(InvokeReply)> finish;
};

// Reads `stream` to its end off the main thread (`length` bytes, when known, else 0), then hands
// the call to its web view. A failed read answers the call and gives its turn up; a read cancelled
// as the app goes away leaves everything alone.
void read_call_body(GtkApp& app, GObjectPtr<GInputStream> stream, std::size_t length,
                    BodyCall call);

}  // namespace tavrin::platform::gtk
