/*
 * Hosts one WebKitGTK view inside a shell window and puts the program's hooks between the page and
 * the engine. realize builds the view, connects its signals and starts the first load; detach
 * drops the view, after which calls that need it report it as gone or do nothing. Navigation is
 * judged when the guard asks before a request leaves, at the policy signal, and after commit for
 * about: documents. Each commit starts a new document epoch and discards the parked replies. Work
 * that must wait until an engine signal is over goes through idle callbacks that hold weak
 * pointers.
 */
#include "platform/gtk/gtk_webview.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/child_container.hpp"
#include "platform/gtk/drag_region_js.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_http_auth.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/ipc_calls.hpp"
#include "platform/gtk/navigation_guard_broker.hpp"
#include "platform/gtk/schemes.hpp"
#include "platform/gtk/web_extension/navigation_guard_protocol.hpp"
#include "support/url.hpp"

namespace tavrin::platform::gtk {
namespace {

// Past this the first paint is taken as done: a page that never loads or a window never shown
// must not hold back what waits for it.
constexpr unsigned kFirstPaintFallbackMs = 3000;

// Rounds each value by itself, with halves away from zero, and lifts negative sizes to 0: a width
// of 300.5 becomes 301 and a height of -4 becomes 0.
GdkRectangle to_rectangle(const LogicalBounds& bounds) {
  auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  return GdkRectangle{px(bounds.position.x), px(bounds.position.y),
                      std::max(0, px(bounds.size.width)), std::max(0, px(bounds.size.height))};
}

// Schemes whose documents the engine requests itself: the web process extension asks about their
// main-frame requests before they are sent, and the response stage checks them once more.
bool engine_requests(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);
  // An address without a scheme counts as requested by the engine, so the navigation stage lets it
  // by and the response stage judges it.
  if (!scheme) return true;
  static constexpr const char* requested[] = {"http", "https", "tavrin", "data", "blob", "file"};
  // Schemes compare without regard to case: "HTTPS" is found here, while "mailto" is not and so
  // goes to the navigation hook at once.
  for (const char* s : requested)
    if (g_ascii_strcasecmp(scheme, s) == 0) return true;
  return false;
}

// An iframe's srcdoc document arrives as "about:srcdoc", and nothing here tells its navigation from
// the main frame's; every other about: address is judged when the navigation is asked for, in any
// frame, since no request or response of its own ever follows.
bool is_srcdoc(const char* uri) { return g_strcmp0(uri, "about:srcdoc") == 0; }

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

// Files and links dragged in from outside travel as a URI list.
bool carries_uris(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// Answers an empty string instead of null. The text belongs to the request, so it must be used
// while the action lives.
const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

// An address with a scheme comes back unchanged; anything else is resolved against the local
// origin, so "/settings" becomes a page of that origin. If GLib cannot resolve it, the text is
// appended to the origin as it stands.
std::string resolve_webview_url(const std::string& url) {
  if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(kLocalOrigin, url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!resolved) {
    g_clear_error(&error);
    return std::string(kLocalOrigin) + url;
  }
  std::string result = resolved;
  g_free(resolved);
  return result;
}

GtkWebView::GtkWebView(GtkApp& app, GtkShellWindow& window, WebViewSettings settings)
    : app_(app), window_(&window), window_label_(window.label()), settings_(std::move(settings)) {}

// The signals carry a plain pointer to this object, and the container can hold the widget longer
// than this object lives, so the handlers have to go first.
GtkWebView::~GtkWebView() {
  flush_dropped_calls();
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void GtkWebView::build_user_content(WebKitUserContentManager* manager) {
  // Scripts of the page's own world unless a world is named.
  auto add = [manager](const std::string& source, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  // The IPC entry and its relay go first, so the program's own scripts can already call.
  add(app_.ipc_entry_script(), nullptr);
  add(app_.ipc_world_script(), kIpcWorld);
  connect_ipc_messages(manager, *this);
  add(std::string(kDragRegionJs), nullptr);
  for (const auto& source : settings_.initialization_scripts) add(source, nullptr);
  if (settings_.on_first_paint) {
    first_paint_ = std::make_unique<FirstPaintWatch>(
        manager,
        [this] {
          // A report that comes after detach is ignored; otherwise keep holds the object through a
          // hook that may drop the last reference to it.
          if (!view_) return;
          auto keep = shared_from_this();
          settings_.on_first_paint(*this);
        },
        kFirstPaintFallbackMs);
  }
}

// The steps depend on each other: the content manager and the settings are handed over when the
// view is constructed, signals are connected before the load so that its first events are not
// missed, and the start page is noted before the request for it is judged.
Status GtkWebView::realize() {
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = content_.get();
  build_user_content(manager);
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (settings_.user_agent)
    webkit_settings_set_user_agent(settings.get(), settings_.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(settings.get(), settings_.devtools);
  // Lets window.open reach the new-window hook, which decides every request.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              app_.web_context(), "user-content-manager", manager,
                                              "settings", settings.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(widget));
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(widget, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  connect_ipc_channel(view_.get(), *this);
  if (settings_.drag_drop_interception) {
    // The shell keeps dropped files and links from the page: it would otherwise load them.
    // Connected handlers run before the engine's own, and answering stops them.
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
  }
  if (auto* inspector = webkit_web_view_get_inspector(view_.get()))
    g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), this);
  g_signal_connect(widget, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(widget, "authenticate", G_CALLBACK(on_authenticate), this);

  GdkRectangle rect = to_rectangle(settings_.bounds);
  auto* container = TAVRIN_CHILD_CONTAINER(window_->container());
  tavrin_child_container_put(container, widget, &rect);
  if (settings_.fill_window) tavrin_child_container_set_fill(container, widget, TRUE);
  gtk_widget_show(widget);
  const std::string first = resolve_webview_url(settings_.url);
  note_start_page(first);
  webkit_web_view_load_uri(view_.get(), first.c_str());
  return {};
}

// A yes is remembered twice. guard_allowed_ spares the hook a second question at the response
// stage and is used up there; main_request_ tells loads() which address is under way until that
// document commits.
bool GtkWebView::answer_guard_question(const std::string& uri) {
  const bool allowed = allow_navigation(uri.c_str());
  if (allowed) guard_allowed_ = main_request_ = uri;
  return allowed;
}

std::string GtkWebView::loading_uri() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
  return uri ? uri : "";
}

// True for the address the view reports or, while a load is provisional, for the one last let
// through, which the view may not report yet. Fragments do not count: "page#top" and "page" are
// the same load.
bool GtkWebView::loads(std::string_view uri) const {
  if (without_fragment(loading_uri()) == without_fragment(uri)) return true;
  return provisional_ && !main_request_.empty() &&
         without_fragment(main_request_) == without_fragment(uri);
}

// Must run before the load it announces, or is_start_page would still compare the request with the
// previous start page.
void GtkWebView::note_start_page(const std::string& url) {
  start_url_ = url;
  app_.guard_broker().note_start_page(url);
}

bool GtkWebView::is_start_page(const char* uri) const {
  std::string_view a = uri ? uri : "";
  std::string_view b = start_url_;
  return a.substr(0, a.find('#')) == b.substr(0, b.find('#'));
}

gboolean GtkWebView::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) {
  // Drags without a URI list, such as selected text, go on to the engine.
  if (!carries_uris(context)) return FALSE;
  // No action is offered, so the source shows that a drop is refused; TRUE keeps the engine from
  // answering the same motion.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean GtkWebView::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                  gpointer) {
  if (!carries_uris(context)) return FALSE;
  // Ends the drag as failed and tells the source not to delete its data.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// TRUE tells the engine that the failure is dealt with; for other addresses FALSE leaves it to the
// engine's usual error page.
gboolean GtkWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                    gpointer) {
  // A refused top-level request: the page stays as it was, with no error page over it.
  return g_strcmp0(uri, kRefusedUrl) == 0;
}

// A second call finds no view and changes nothing more. Handlers go first, so that no signal comes
// back in midway; the inspector is reached through view_, which is therefore released after it.
// From then on an empty view_ is what the other methods take as gone.
void GtkWebView::detach() {
  flush_dropped_calls();
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  parked_.clear();
  first_paint_.reset();
  if (auto* inspector = webkit_web_view_get_inspector(view_.get()))
    g_signal_handlers_disconnect_by_data(inspector, this);
  view_.reset();
  window_ = nullptr;
}

// The call is not run directly: it goes to call_order_ with its number, and whatever that hands
// back is served. keep holds the view while served calls may drop the last reference to it.
void GtkWebView::deliver_call(const std::string& document, std::uint64_t number, Invoke call) {
  auto keep = shared_from_this();
  serve_calls(app_, call_order_.arrive(document, number, std::move(call)));
}

void GtkWebView::skip_call(const std::string& document, std::uint64_t number) {
  auto keep = shared_from_this();
  serve_calls(app_, call_order_.skip(document, number));
}

void GtkWebView::open_document(const std::string& document) {
  auto keep = shared_from_this();
  // The program hears that the bridge is open before the calls released by opening it are served.
  if (settings_.on_document) settings_.on_document(*this, DocumentEvent::BridgeOpened);
  serve_calls(app_, call_order_.open(document));
}

// Only the first drop since the last flush is described; later ones are just counted for
// flush_dropped_calls, so a page cannot flood standard error.
void GtkWebView::note_dropped_call(DroppedCall why) {
  if (dropped_calls_++ > 0) return;
  const char* reason = why.why == DroppedCall::Why::WrongKey   ? "a wrong invoke key"
                       : why.why == DroppedCall::Why::NotRelay ? "a wrong relay key"
                                                               : "a bad head";
  if (why.bytes)
    std::fprintf(stderr, "[Tavrin Desktop] dropped an IPC call with %s (%s, %zu bytes)\n", reason,
                 why.transport, *why.bytes);
  else
    std::fprintf(stderr, "[Tavrin Desktop] dropped an IPC call with %s (%s)\n", reason,
                 why.transport);
}

// Five drops give one full line at the first and "4 more" here. A count of 0 or 1 prints nothing,
// as there is nothing left to tell.
void GtkWebView::flush_dropped_calls() {
  if (dropped_calls_ > 1)
    std::fprintf(stderr, "[Tavrin Desktop] dropped %llu more IPC calls of that page\n",
                 static_cast<unsigned long long>(dropped_calls_ - 1));
  dropped_calls_ = 0;
}

// A reply belongs to the document that asked: if it carries epoch 3 and a commit has since made
// the epoch 4, it is refused. Names come from a counter that commits do not reset, so a name an
// old page knew cannot fetch a reply parked for a new one.
std::optional<std::string> GtkWebView::park_reply(std::uint64_t epoch, std::string bytes) {
  if (!view_ || epoch != document_epoch_) return std::nullopt;
  std::string name = std::to_string(++parked_count_);
  parked_.insert_or_assign(name, std::move(bytes));
  return name;
}

// A reply can be fetched once: extract removes it, so a second request with the same name gets
// nothing.
std::optional<std::string> GtkWebView::take_parked_reply(const std::string& name) {
  auto node = parked_.extract(name);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

Status GtkWebView::gone() const {
  return unexpected("the web view \"" + settings_.label + "\" is gone");
}

// The script runs later, in the web process. No callback is given, so success means only that it
// was handed over; its result and its errors are not reported.
Status GtkWebView::eval(const std::string& script) {
  if (!view_) return gone();
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

Status GtkWebView::navigate(const std::string& url) {
  if (!view_) return gone();
  const std::string target = resolve_webview_url(url);
  note_start_page(target);
  webkit_web_view_load_uri(view_.get(), target.c_str());
  return {};
}

Status GtkWebView::reload() {
  if (!view_) return gone();
  webkit_web_view_reload(view_.get());
  return {};
}

std::optional<std::string> GtkWebView::url() const {
  if (!view_) return std::nullopt;
  // The document on show, not the one a provisional load may bring.
  if (!committed_uri_.empty()) return committed_uri_;
  // Before the first commit only the view's own address is known, and it may still be that of a
  // load under way.
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return std::nullopt;
  return std::string(uri);
}

bool GtkWebView::refuses_committed_document() {
  // Only about: documents come without a request the guard could have refused; of these a
  // frame's srcdoc cannot be told from the main frame's until it has committed.
  const char* scheme = g_uri_peek_scheme(committed_uri_.c_str());
  return guarded() && scheme && g_ascii_strcasecmp(scheme, "about") == 0 &&
         !allow_navigation(committed_uri_.c_str());
}

// Returns to the previous document if its scheme is other than about, and otherwise to the start
// page. An empty address, as at the first load, has no scheme and so leads to the start page too.
void GtkWebView::leave_refused_document(std::string previous) {
  const char* scheme = g_uri_peek_scheme(previous.c_str());
  const bool back = scheme && g_ascii_strcasecmp(scheme, "about") != 0;
  using Load = std::pair<std::weak_ptr<GtkWebView>, std::string>;
  // The idle source owns this pair and frees it through its destroy callback, even if the source
  // is removed before it runs.
  auto target = std::make_unique<Load>(weak_from_this(), back ? std::move(previous) : start_url_);
  // Outside the engine's signal: the load it reports is still being set up.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* t = static_cast<Load*>(data);
        if (auto view = t->first.lock(); view && view->view_)
          webkit_web_view_load_uri(view->view_.get(), t->second.c_str());
        return G_SOURCE_REMOVE;
      },
      target.release(), +[](gpointer data) { std::unique_ptr<Load>(static_cast<Load*>(data)); });
}

Status GtkWebView::set_bounds(const LogicalBounds& bounds) {
  if (!view_ || !window_ || !window_->container()) return gone();
  // Keeps the exact values, so bounds() returns 300.5 for a view that does not fill its window,
  // although the container was given 301.
  settings_.bounds = bounds;
  GdkRectangle rect = to_rectangle(bounds);
  tavrin_child_container_move(TAVRIN_CHILD_CONTAINER(window_->container()), GTK_WIDGET(view_.get()),
                              &rect);
  return {};
}

Result<LogicalBounds> GtkWebView::bounds() const {
  if (!view_) return unexpected("the web view \"" + settings_.label + "\" is gone");
  if (settings_.fill_window) {
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &area);
    return LogicalBounds{{0, 0},
                         {static_cast<double>(area.width), static_cast<double>(area.height)}};
  }
  return settings_.bounds;
}

Status GtkWebView::open_devtools() {
  if (!view_) return gone();
  if (!settings_.devtools)
    return unexpected(std::string("developer tools are not enabled for this web view"));
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_.get()));
  devtools_open_ = true;
  return {};
}

Status GtkWebView::close_devtools() {
  if (!view_) return gone();
  webkit_web_inspector_close(webkit_web_view_get_inspector(view_.get()));
  devtools_open_ = false;
  return {};
}

// The flag follows open_devtools, close_devtools and the inspector's closed signal, so it also
// drops when the user closes the tools.
bool GtkWebView::is_devtools_open() const { return view_ && devtools_open_; }

// False means that a hook is already in place and stays; the first one wins.
Result<bool> GtkWebView::install_auth_challenge_hook(AuthChallengeHook hook) {
  if (!view_) return unexpected(gone().error());
  if (settings_.on_auth_challenge) return false;
  settings_.on_auth_challenge = std::move(hook);
  return true;
}

gboolean GtkWebView::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                     gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  auto keep = view.shared_from_this();
  if (view.settings_.on_auth_challenge &&
      offer_auth_request(view, view.settings_.on_auth_challenge, request))
    return TRUE;
  switch (webkit_authentication_request_get_scheme(request)) {
    // FALSE leaves certificate questions to the engine's own handling.
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      return FALSE;
    default:
      // The engine's own answer would be a sign-in prompt over the page. Going on without a
      // credential gives the page the server's own answer instead.
      webkit_authentication_request_authenticate(request, nullptr);
      return TRUE;
  }
}

// Without a hook, navigation is allowed. keep holds the object in case the hook drops the last
// reference while it runs.
bool GtkWebView::allow_navigation(const char* uri) {
  if (!settings_.on_navigation) return true;
  auto keep = shared_from_this();
  return settings_.on_navigation(uri);
}

bool GtkWebView::answer_new_window(const char* uri) {
  auto keep = shared_from_this();
  // Without a hook of the program's own, no window opens.
  if (!settings_.on_new_window) return false;
  // Allow makes no second window: the address loads in this view instead.
  if (settings_.on_new_window(uri) != NewWindowResponse::Allow) return false;
  if (view_) webkit_web_view_load_uri(view_.get(), uri);
  return true;
}

// TRUE means that a decision has been settled here, and FALSE hands it to the engine's default
// handling.
gboolean GtkWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The engine tells nothing here about which frame navigates: requests it sends are judged
      // by the web process extension before they leave (and at the response stage again).
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = request_uri(action);
      if (view.guarded() && !view.app_.guard_broker().available() && !view.is_start_page(uri)) {
        // Without the guard nothing tells the main frame's requests apart: only the start page.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // These are left to other checks. The rest, such as "about:blank" or a "mailto" address,
      // must be put to the hook now, as no response stage follows for them.
      if (engine_requests(uri) || is_srcdoc(uri)) return FALSE;
      if (!view.allow_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Frames, images and scripts are not the main document and pass without a question.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      // The guard's yes counts for one response with exactly that address. If another address
      // arrives, the hook is asked here, and clearing the mark means that a later load of the same
      // page needs a new yes.
      if (!view.guard_allowed_.empty() && view.guard_allowed_ == (uri ? uri : "")) {
        view.guard_allowed_.clear();
        return FALSE;
      }
      if (!view.allow_navigation(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // <a target=_blank> arrives here; window.open arrives at "create".
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // The hook's answer does not change the decision, which is ignored either way: an allowed
      // address is already loading in this view.
      view.answer_new_window(request_uri(action));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Null tells the engine that no new view was made, even when the address was allowed and now loads
// in this one.
GtkWidget* GtkWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWebView*>(self)->answer_new_window(request_uri(action));
  return nullptr;
}

void GtkWebView::on_load_changed(WebKitWebView* native, WebKitLoadEvent event, gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  if (event == WEBKIT_LOAD_STARTED) view.provisional_ = true;
  // A load that fails before it commits still reports finished, so the mark does not stick.
  if (event == WEBKIT_LOAD_FINISHED) view.provisional_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The page that parked replies is gone; so are the replies it never fetched.
    ++view.document_epoch_;
    view.parked_.clear();
    view.flush_dropped_calls();
    view.provisional_ = false;
    const char* uri = webkit_web_view_get_uri(native);
    std::string previous = std::exchange(view.committed_uri_, uri ? uri : "");
    // Only the document it was let go for ends it: an earlier load may report its commit after
    // the guard already answered the next one.
    if (without_fragment(view.main_request_) == without_fragment(view.committed_uri_))
      view.main_request_.clear();
    // Only queues the way back, so the document hook below still hears of the refused document's
    // commit.
    if (view.refuses_committed_document()) view.leave_refused_document(std::move(previous));
    if (view.settings_.on_document) {
      auto keep = view.shared_from_this();
      view.settings_.on_document(view, DocumentEvent::Committed);
    }
  }
  if (!view.settings_.on_page_load) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto keep = view.shared_from_this();
  const char* uri = webkit_web_view_get_uri(native);
  view.settings_.on_page_load(
      view, event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished,
      uri ? uri : "");
}

void GtkWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  // The program's own quit ends its web processes too; nothing comes back then.
  if (!view.settings_.on_web_process_end || view.app_.exiting()) return;
  const WebProcessEnd why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::ExceededMemoryLimit
      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? WebProcessEnd::TerminatedByApi
                                                         : WebProcessEnd::Crashed;
  using Ended = std::pair<std::weak_ptr<GtkWebView>, WebProcessEnd>;
  auto ended = std::make_unique<Ended>(view.weak_from_this(), why);
  // Outside the engine's signal, which is still tearing the page down.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* e = static_cast<Ended*>(data);
        auto v = e->first.lock();
        // Checked again, because the view can be detached or the program can begin to quit between
        // the signal and this callback.
        if (v && v->view_ && !v->app_.exiting()) v->settings_.on_web_process_end(*v, e->second);
        return G_SOURCE_REMOVE;
      },
      ended.release(), +[](gpointer data) { std::unique_ptr<Ended>(static_cast<Ended*>(data)); });
}

void GtkWebView::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  // A document moving its own address (history, fragment) stays on its origin; a provisional
  // load's address is not the document's.
  if (!view.provisional_ && !view.committed_uri_.empty()) {
    // Follows a page from "app/list" to "app/item" on one origin; if the origins differ or either
    // address does not parse, the committed address stays.
    const std::string now = view.loading_uri();
    auto a = support::url::parse_url(now);
    auto b = support::url::parse_url(view.committed_uri_);
    if (a && b && a->origin() == b->origin()) view.committed_uri_ = now;
  }
  // Runs on each address change, also when committed_uri_ stays, since loads() reads the address
  // that has just changed.
  view.app_.guard_broker().retry_waiting();
}

// The widget can be destroyed from outside, with its container for one; detach then lets go of it,
// so later calls find no view instead of a dead one.
void GtkWebView::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWebView*>(self)->detach(); }

// FALSE passes the event on, so the page still gets its clicks after the window has noted them.
gboolean GtkWebView::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  if (view.window_) view.window_->note_button_event(*event);
  return FALSE;
}

gboolean GtkWebView::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto& view = *static_cast<GtkWebView*>(self);
  if (view.window_) view.window_->note_pointer_motion(*event);
  return FALSE;
}

void GtkWebView::on_inspector_closed(WebKitWebInspector*, gpointer self) {
  static_cast<GtkWebView*>(self)->devtools_open_ = false;
}

}  // namespace tavrin::platform::gtk
