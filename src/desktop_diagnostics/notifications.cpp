/*
 * Shows system notifications for the shell and for web pages, and turns a click on one into
 * navigation in the main window. A page's request is cleaned, cut and checked first; without a
 * target it is shown plainly at once, and with one it goes to a thread of its own that waits for
 * the user's response. That thread works from a job object holding all it needs, because the
 * caller has long returned by the time of a click.
 */
#include "desktop_diagnostics/notifications.hpp"

#include <cstdio>
#include <memory>

#include "desktop_diagnostics/shell_links.hpp"
#include "platform/notifications.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace tavrin::desktop_diagnostics {
namespace {

constexpr const char* kMainWindowLabel = "main";

// Targets are resolved against a base that can never be a real host, and is never shown.
const support::url::Url& validation_base() {
  // Parsed once and dereferenced without a check, so the literal must stay a URL that the parser
  // accepts.
  static const support::url::Url base =
      *support::url::parse_url("https://notifications.tavrin.invalid/");
  return base;
}

// Prefers the registered notifier and falls back to the app's own call, so a plain notification
// does not depend on a notifier being there.
platform::Status show_plain(platform::App& app, const platform::Notification& notification) {
  if (auto notifier = app.state<platform::Notifier>()) return notifier->show(notification);
  return app.send_notification(notification);
}

// A page's text with every C0 control as a space: the service would end the text at a NUL, so
// "\0abc" would pass as a title and show as none.
std::string without_controls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative, count as below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// What the click thread needs after its starter has returned. The strings and the notifier are
// held by the job itself, but the app is a bare pointer and must outlive the thread.
struct ClickJob {
  platform::App* app;
  std::shared_ptr<platform::Notifier> notifier;
  std::function<void(platform::App&, const std::string&)> navigate;
  platform::Notification notification;
  std::string target;
};

// Runs on the click thread and stays in send_and_wait until the notification is answered. A
// failure here can no longer reach the page that asked, so it goes to standard error.
void run_click_job(ClickJob& job) {
  auto answer = job.notifier->send_and_wait(job.notification);
  if (!answer) {
    std::fprintf(stderr, "[Tavrin Desktop] notification failed: %s\n", answer.error().c_str());
    return;
  }
  // A response other than a click ends the job, as does a shell that registered no navigation;
  // calling an empty std::function would throw.
  if (answer->response != platform::NotificationResponse::Clicked || !job.navigate) return;
  // Handed to the window before the navigation shows it, so the desktop grants it the focus.
  if (!answer->activation_token.empty()) {
    // The closure copies the app pointer and moves the token in, since the job may be gone when
    // the main thread runs it. The window is looked up only then, and a window closed in the
    // meantime is skipped.
    job.app->post_to_main([app = job.app, token = std::move(answer->activation_token)] {
      if (auto window = app->window(kMainWindowLabel)) (void)window->set_activation_token(token);
    });
  }
  job.navigate(*job.app, job.target);
}

}  // namespace

void notify(platform::App& app, const std::string& title, const std::string& body) {
  (void)show_plain(app, {.title = title, .body = body});
}

// Answers an address rebuilt from the parsed URL, so the path that the route check saw is the path
// that is navigated to.
platform::Result<std::string> normalize_notification_href(
    std::string_view href, const std::function<bool(std::string_view)>& is_app_route_path) {
  // "//host/x" names another host, and URL parsers read a backslash in a web address as a slash,
  // so "/\host" would do the same. Both are refused before parsing.
  if (!href.starts_with('/') || href.starts_with("//") || href.find('\\') != std::string_view::npos)
    return platform::unexpected(std::string("notification target must be an in-app path"));
  const auto& base = validation_base();
  auto resolved = support::url::parse_url(href, &base);
  if (!resolved) return platform::unexpected(std::string("notification target is invalid"));
  // A tab between two slashes is dropped by the parser and can name another host.
  if (!(resolved->origin() == base.origin()) || !is_app_route_path ||
      !is_app_route_path(resolved->path()))
    return platform::unexpected(std::string("notification target must be an allowed app route"));
  // The query and fragment come without their marks, which are put back here: path "/a", query
  // "x=1" and fragment "t" give "/a?x=1#t". They take no part in the route check.
  std::string target(resolved->path());
  if (auto query = resolved->query()) target.append("?").append(*query);
  if (auto fragment = resolved->fragment()) target.append("#").append(*fragment);
  return target;
}

platform::Result<PreparedNotification> prepare_web_notification(
    std::string_view title, const std::optional<std::string>& body,
    const std::optional<std::string>& href,
    const std::function<bool(std::string_view)>& is_app_route_path) {
  // Cut after trimming and never trimmed again: a cut that ends at a space keeps it.
  PreparedNotification prepared;
  // Controls become spaces before the trim, so a title made only of them ends up empty and is
  // refused below. Trimming before the cut keeps leading blanks from using up the 80 code points.
  prepared.title = std::string(support::cut_code_points(
      support::trim_white_space(without_controls(title)), kNotificationTitleLimit));
  if (prepared.title.empty())
    return platform::unexpected(std::string("notification title is required"));
  // A missing body is treated as an empty one, and unlike the title it may stay empty.
  prepared.body = std::string(support::cut_code_points(
      support::trim_white_space(without_controls(body.value_or(std::string()))),
      kNotificationBodyLimit));
  // A missing or blank href leaves the target unset, which later selects the plain notification. A
  // href that fails the check refuses the whole notification, not only its link.
  if (href) {
    const std::string_view trimmed = support::trim_white_space(*href);
    if (!trimmed.empty()) {
      auto target = normalize_notification_href(trimmed, is_app_route_path);
      if (!target) return platform::unexpected(target.error());
      prepared.target = std::move(*target);
    }
  }
  return prepared;
}

platform::Status send_clickable_notification(platform::App& app, std::string title,
                                             std::string body, std::string target) {
  // There is no fallback to the app's own call here, because the click is reported through the
  // notifier's answer.
  auto notifier = app.state<platform::Notifier>();
  if (!notifier) return platform::unexpected(std::string("notifications are not available"));
  // Whether the service takes the identity again is of no consequence.
  (void)notifier->set_application(app.config().identifier);
  // Shared because std::function needs a copyable closure; the closure's reference keeps the job
  // alive while the thread runs it. The navigation function is copied out of the links now, not at
  // the click.
  auto job =
      std::make_shared<ClickJob>(ClickJob{&app,
                                          std::move(notifier),
                                          shell_links(app).navigate_to_app_path_in_main_window,
                                          {std::move(title), std::move(body)},
                                          std::move(target)});
  return diagnostics_system(app).start_thread(kClickThreadName, [job] { run_click_job(*job); });
}

platform::Status post_web_notification(platform::App& app, const std::string& title,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& href) {
  // The route check comes from the registered links. Where none is registered it is empty and each
  // non-blank href is refused, while notifications without one still go out.
  auto prepared = prepare_web_notification(title, body, href, shell_links(app).is_app_route_path);
  if (!prepared) return platform::unexpected(prepared.error());
  if (!prepared->target) return show_plain(app, {prepared->title, prepared->body});
  return send_clickable_notification(app, std::move(prepared->title), std::move(prepared->body),
                                     std::move(*prepared->target));
}

// A missing window is an error rather than false, so the caller can tell it from a window without
// focus.
platform::Result<bool> main_window_focused(platform::App& app) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return platform::unexpected(std::string("main window is unavailable"));
  return window->is_focused();
}

}  // namespace tavrin::desktop_diagnostics
