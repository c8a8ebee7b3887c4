#pragma once
// What the program's web process extension and the GTK backend say to each other about the
// top-level navigations of a web view with a navigation hook.
//
// The backend hands each such page one end of a socket pair (message kNavigationGuardMessage, the
// descriptor in its fd list). For every request of the page's main frame, redirects included, the
// extension sends the request's URL as one packet and waits for one byte: kAllow lets the request
// go, anything else (or no answer) turns it into kRefusedUrl, which the engine fails without
// sending anything.
namespace tavrin::platform::gtk {

inline constexpr const char* kNavigationGuardMessage = "tavrin-navigation-guard";
inline constexpr char kAllow = 'y';
inline constexpr char kRefuse = 'n';
// Not a valid URL, so the engine ends the load itself; the backend hides its error page.
inline constexpr const char* kRefusedUrl = "tavrin-refused-navigation";
// Longer URLs are refused unasked: no top-level page of the program comes near it.
inline constexpr unsigned kMaxGuardedUrl = 64 * 1024;
inline constexpr int kGuardAnswerTimeoutMs = 30'000;

}  // namespace tavrin::platform::gtk
