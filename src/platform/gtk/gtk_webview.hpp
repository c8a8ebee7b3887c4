#pragma once
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/call_order.hpp"
#include "platform/gtk/first_paint.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/webview.hpp"

namespace tavrin::platform::gtk {

class GtkApp;
class GtkShellWindow;

// A page call refused before its turn: why (its head did not read, its key was wrong, or an IPC
// scheme request came from outside the relay), which transport brought it and, where known, how
// long it was, so that a refusal can be traced to its path.
struct DroppedCall {
  enum class Why { BadHead, WrongKey, NotRelay } why;
  const char* transport;
  std::optional<std::size_t> bytes;
};

// A WebKitWebView placed in its window's container at explicit logical bounds.
class GtkWebView final : public WebView, public std::enable_shared_from_this<GtkWebView> {
 public:
  GtkWebView(GtkApp& app, GtkShellWindow& window, WebViewSettings settings);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // Builds the native view, puts it in the window and starts loading the first URL.
  Status realize();

  const std::string& label() const override { return settings_.label; }
  const std::string& window_label() const override { return window_label_; }
  bool alive() const override { return static_cast<bool>(view_); }

  Status eval(const std::string& script) override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  std::optional<std::string> url() const override;
  Status set_bounds(const LogicalBounds& bounds) override;
  Result<LogicalBounds> bounds() const override;
  Status open_devtools() override;
  Status close_devtools() override;
  bool is_devtools_open() const override;
  Result<bool> install_auth_challenge_hook(AuthChallengeHook hook) override;

  // Backend internals.
  GtkApp& app() const { return app_; }
  WebKitWebView* native() const { return view_.get(); }
  bool drag_drop_interception() const { return settings_.drag_drop_interception; }
  // Forgets the native view, which its window is destroying.
  void detach();

  // Page calls, main thread only. A call goes to the program once every call its document made
  // before it has; a skipped number lets the calls after it go on.
  void deliver_call(const std::string& document, std::uint64_t number, Invoke call);
  void skip_call(const std::string& document, std::uint64_t number);
  // `document` has opened: it is the live one of this view.
  void open_document(const std::string& document);
  // Writes the first refusal of each document to standard error and counts the others, which are
  // written at the next navigation or when the view goes.
  void note_dropped_call(DroppedCall why);
  // Counts the documents this view has committed; a reply to an earlier one has no page to go to.
  std::uint64_t document_epoch() const { return document_epoch_; }
  // Keeps raw bytes for the page to fetch once, and answers their name; nothing when the page
  // that asked for them (at `epoch`) has gone.
  std::optional<std::string> park_reply(std::uint64_t epoch, std::string bytes);
  std::optional<std::string> take_parked_reply(const std::string& name);
  // The navigation guard's question about a main-frame request of this view's page, judged by
  // its navigation hook; views without one allow everything.
  bool guarded() const { return static_cast<bool>(settings_.on_navigation); }
  bool answer_guard_question(const std::string& uri);
  // The address the engine reports now: during a load the program started, the one being loaded;
  // during one the page started, still the document's until it commits.
  std::string loading_uri() const;
  // Whether this view is on its way to `uri`: the engine reports it, or the view's guard let it go
  // for a main frame whose load has not committed it yet.
  bool loads(std::string_view uri) const;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                 gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                               gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  // The program's own loads: what this view falls back to, and all a failed guard lets load.
  void note_start_page(const std::string& url);
  bool is_start_page(const char* uri) const;
  // A main frame that committed an address the hook refuses goes back to the page it came from,
  // or to its start page.
  bool refuses_committed_document();
  void leave_refused_document(std::string previous);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer self);
  Status gone() const;
  void flush_dropped_calls();
  bool allow_navigation(const char* uri);
  // Answers whether the program let a new window open for `uri`; allowed ones load here.
  bool answer_new_window(const char* uri);
  void build_user_content(WebKitUserContentManager* manager);

  GtkApp& app_;
  GtkShellWindow* window_;  // valid while alive
  std::string window_label_;
  WebViewSettings settings_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  bool devtools_open_ = false;
  CallOrder call_order_;
  std::uint64_t document_epoch_ = 0;
  std::uint64_t parked_count_ = 0;
  std::map<std::string, std::string> parked_;
  std::uint64_t dropped_calls_ = 0;
  // The last main-frame request the guard let go: its response needs no second judgement.
  std::string guard_allowed_;
  // The same, kept until a document of that address commits: a page the engine makes in a new
  // process for the navigation asks about it once more.
  std::string main_request_;
  std::string start_url_;
  // The address of the document on show, and whether a load is on its way to replace it.
  std::string committed_uri_;
  bool provisional_ = false;
  std::unique_ptr<FirstPaintWatch> first_paint_;
};

// Resolves a relative first URL such as "toolbar.html" against the program's local pages.
std::string resolve_webview_url(const std::string& url);

}  // namespace tavrin::platform::gtk
