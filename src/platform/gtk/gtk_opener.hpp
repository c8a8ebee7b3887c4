#pragma once
#include <memory>

#include "platform/opener.hpp"

namespace tavrin::platform::gtk {

// GIO's default handler for a URI; an argument vector through g_spawn_async.
std::shared_ptr<Opener> make_gtk_opener();

}  // namespace tavrin::platform::gtk
