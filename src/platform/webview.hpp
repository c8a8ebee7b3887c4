#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/http_auth.hpp"
#include "platform/result.hpp"

namespace tavrin::platform {

class WebView;

enum class PageLoadEvent { Started, Finished };

enum class NewWindowResponse { Deny, Allow };

// What becomes of a view's main-frame documents: one committed, or one opened its bridge (before
// any of its page's scripts ran). One that commits and loads without opening it runs no script.
enum class DocumentEvent { Committed, BridgeOpened };

// Why a view's web process ended without the program asking.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };

// Top-level navigations only; the URL is the requested address as the engine reports it.
using NavigationHook = std::function<bool(const std::string& url)>;
using NewWindowHook = std::function<NewWindowResponse(const std::string& url)>;
using PageLoadHook =
    std::function<void(WebView& webview, PageLoadEvent event, const std::string& url)>;

struct WebViewSettings {
  std::string label;
  // Absolute URL, or a path relative to the program's own local pages (for example "toolbar.html").
  std::string url;
  std::optional<std::string> user_agent;
  // Run in the top-level document only, at document start, in this order.
  std::vector<std::string> initialization_scripts;
  bool drag_drop_interception = true;
  // Enables the engine's developer tools (open_devtools).
  bool devtools = false;
  LogicalBounds bounds;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  // Fills the window's content area and follows its size; `bounds` is then ignored.
  bool fill_window = false;
  // HTTP authentication challenges of the web view's loads. Those it leaves, or all without one,
  // go on without a credential, so no sign-in prompt is ever shown; certificate and server-trust
  // challenges keep the engine's own handling.
  AuthChallengeHook on_auth_challenge;
  // Called once on the main thread when the first page is on screen (at once where nothing is
  // painted), so that work the first paint does not need can wait for it.
  std::function<void(WebView& webview)> on_first_paint;
  // Called on the main thread, outside the engine's signal, when the view's web process ended for
  // any reason but the program's own quit: the page is gone until the view loads one again.
  std::function<void(WebView& webview, WebProcessEnd why)> on_web_process_end;
  // Called as the view's main-frame documents commit and open their bridges.
  std::function<void(WebView& webview, DocumentEvent event)> on_document;
};

// A web view. Main thread only, like Window.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual bool alive() const = 0;

  // Reports whether the script could be handed to the page, never what it did.
  virtual Status eval(const std::string& script) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status reload() = 0;
  virtual std::optional<std::string> url() const = 0;
  virtual Status set_bounds(const LogicalBounds& bounds) = 0;
  virtual Result<LogicalBounds> bounds() const = 0;
  virtual Status open_devtools() = 0;
  virtual Status close_devtools() = 0;
  virtual bool is_devtools_open() const = 0;
  // Connects `hook` to the authentication challenges once: answers false, changing nothing, when
  // a hook is connected already.
  virtual Result<bool> install_auth_challenge_hook(AuthChallengeHook hook) = 0;
};

}  // namespace tavrin::platform
