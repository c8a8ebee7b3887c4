#pragma once
#include "platform/backend.hpp"

namespace tavrin::platform::gtk {

// The real desktop: GTK 3 windows with WebKitGTK web views.
class GtkBackend final : public Backend {
 public:
  int run(AppConfig config, Handlers handlers, ProcessInfo process) override;
};

}  // namespace tavrin::platform::gtk

namespace tavrin::platform {
using gtk::GtkBackend;
}
