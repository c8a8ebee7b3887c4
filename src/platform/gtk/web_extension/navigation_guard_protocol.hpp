#pragma once
// What the program's web process extension and the GTK backend say to each other about the
// top-level navigations of web views with a navigation hook.
//
// Every web process gets its own guard: the backend listens on a unix socket in the program's
// private runtime folder (a path, handed to the engine's sandbox, since a sandboxed process has a
// network namespace of its own), and the extension of each new web process connects to it while
// the process starts, before any page of it loads. The initialisation data of the extension
// (kGuardUserDataType) names the socket's path, the per-launch secret the extension says first,
// and the start pages that alone may load when the guard cannot be reached. For every request of a
// page's main frame, redirects included, the extension sends the page's identifier (8 bytes, host
// order) and the request's URL as one packet and waits for one byte: kAllow lets the request go,
// anything else (or no answer) turns it into kRefusedUrl, which the engine fails without sending
// anything.
namespace tavrin::platform::gtk {

// (socket path, secret, start pages); an empty path: no guard.
inline constexpr const char* kGuardUserDataType = "(ssas)";
inline constexpr char kAllow = 'y';
inline constexpr char kRefuse = 'n';
// Not a valid URL, so the engine ends the load itself; the backend hides its error page.
inline constexpr const char* kRefusedUrl = "tavrin-refused-navigation";
// Longer URLs are refused unasked: no top-level page of the program comes near it.
inline constexpr unsigned kMaxGuardedUrl = 64 * 1024;
inline constexpr int kGuardAnswerTimeoutMs = 30'000;
// A question about a page the backend cannot place yet (a new process's provisional page) waits
// this long for the view that loads its URL, and is refused after.
inline constexpr int kGuardPlaceTimeoutMs = 3'000;

}  // namespace tavrin::platform::gtk
