#include "platform/gtk/gtk_tray.hpp"

#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_menu.hpp"

namespace tavrin::platform::gtk {
namespace fs = std::filesystem;

namespace {

bool is_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(errno_text("write"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the icon as `<folder>/<name>.png`, whole or not at all, in a folder only the user can
// read. Answers the folder, which the panel searches for the icon by name.
Result<fs::path> write_icon(const UserPaths& paths, const std::string& name, std::string_view png) {
  if (!paths.runtime) return unexpected(paths.runtime.error());
  const fs::path folder = *paths.runtime / "tray";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  if (::chmod(folder.c_str(), 0700) != 0) return unexpected(errno_text("chmod " + folder.string()));
  std::string temporary = (folder / ("." + name + ".XXXXXX")).string();
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return unexpected(errno_text("cannot create the tray icon in " + folder.string()));
  Status written = write_all(fd, png);
  if (::close(fd) != 0 && written) written = unexpected(errno_text("close"));
  if (written && ::rename(temporary.c_str(), (folder / (name + ".png")).c_str()) != 0)
    written = unexpected(errno_text("rename"));
  if (!written) {
    ::unlink(temporary.c_str());
    return unexpected("cannot write the tray icon: " + written.error());
  }
  return folder;
}

// An indicator that never falls back to a GtkStatusIcon while no StatusNotifierWatcher runs: that
// fallback reads past the icon theme's search path and crashes the program. The item registers
// as soon as a watcher appears.
struct TavrinIndicator {
  AppIndicator parent;
};
struct TavrinIndicatorClass {
  AppIndicatorClass parent_class;
};

GType tavrin_indicator_get_type();
G_DEFINE_TYPE(TavrinIndicator, tavrin_indicator, APP_INDICATOR_TYPE)

void tavrin_indicator_class_init(TavrinIndicatorClass* klass) {
  klass->parent_class.fallback = nullptr;
  klass->parent_class.unfallback = nullptr;
}
void tavrin_indicator_init(TavrinIndicator*) {}

// app_indicator_new_with_path, of the type above.
AppIndicator* new_indicator(const std::string& id, const std::string& icon,
                            const fs::path& theme_path) {
  return APP_INDICATOR(g_object_new(tavrin_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", icon.c_str(),
                                    "icon-theme-path", theme_path.c_str(), nullptr));
}

}  // namespace

struct GtkTray::Indicator {
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;
};

GtkTray::GtkTray(GtkApp& app, std::string id)
    : app_(app), id_(std::move(id)), indicator_(std::make_unique<Indicator>()) {}

GtkTray::~GtkTray() {
  if (indicator_->indicator)
    app_indicator_set_status(indicator_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  if (indicator_->menu) gtk_widget_destroy(indicator_->menu.get());
}

Result<std::shared_ptr<GtkTray>> GtkTray::create(GtkApp& app, const TraySettings& settings) {
  if (!is_file_name(settings.id))
    return unexpected("a tray icon's id must be a plain name: \"" + settings.id + "\"");
  if (auto valid = validate_menu(settings.menu); !valid) return unexpected(valid.error());
  auto folder = write_icon(app.paths(), settings.id, settings.icon_png);
  if (!folder) return unexpected(folder.error());
  auto tray = std::make_shared<GtkTray>(app, settings.id);
  // The icon is named after the id; the panel finds it in the folder given as the theme path.
  tray->indicator_->indicator =
      GObjectPtr<AppIndicator>::adopt(new_indicator(settings.id, settings.id, *folder));
  app_indicator_set_title(tray->indicator_->indicator.get(), settings.tooltip.c_str());
  if (auto st = tray->set_menu(settings.menu); !st) return unexpected(st.error());
  app_indicator_set_status(tray->indicator_->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Status GtkTray::set_menu(const Menu& menu) {
  if (auto valid = validate_menu(menu); !valid) return valid;
  auto built = GObjectPtr<GtkWidget>::retain(build_gtk_menu(app_, "", menu));
  app_indicator_set_menu(indicator_->indicator.get(), GTK_MENU(built.get()));
  if (indicator_->menu) gtk_widget_destroy(indicator_->menu.get());
  indicator_->menu = std::move(built);
  return {};
}

}  // namespace tavrin::platform::gtk
