#pragma once
// A loopback stand-in for the web application on port 3001. Every path answers the same page, a
// dashboard with a text field, a button and an editable region, shaped by the query:
//   dashboard=0        no dashboard root
//   notfound=1         the not-found mark
//   focus=<id>         focuses that element while the page starts, and reports what holds the
//                      focus once the bridge's start-up focus guard is done
// Paths given to mark_not_found() carry the mark whatever the query says. Pages report through
// e2e_report: {landed, historyLength} on load, console warnings as {warn: [...]}, the bridge's
// navigate events as {navigate: href} (cancelled while window.__e2eCancelNavigate is true), and
// context-menu events as {contextmenu: {...}} once the bridge has had them.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness/loopback_server.hpp"

namespace tavrin::e2e {

inline constexpr const char* kStandInHost = "http://localhost:3001";

inline constexpr const char* kStandInHead = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title><script>
window.__e2eReport = (payload) => window.__TAVRIN_SHELL_IPC__.invoke('e2e_report', payload);
const e2eWarn = console.warn;
console.warn = (...args) => {
  window.__e2eReport({ warn: args.map(String) });
  e2eWarn.apply(console, args);
};
addEventListener('tavrin-desktop:navigate', (event) => {
  window.__e2eReport({ navigate: event.detail.href });
  if (window.__e2eCancelNavigate) event.preventDefault();
});
addEventListener('contextmenu', (event) => {
  setTimeout(() => window.__e2eReport({ contextmenu: {
    target: event.target.id || event.target.tagName,
    prevented: event.defaultPrevented,
  } }), 0);
}, true);
addEventListener('load', () => {
  window.__e2eReport({ landed: location.href, historyLength: history.length });
});
const e2eFocus = new URLSearchParams(location.search).get('focus');
if (e2eFocus) {
  // Registered after the bridge's own listener, so this timer comes after its last focus check.
  document.addEventListener('DOMContentLoaded', () => setTimeout(() => {
    const focused = document.activeElement;
    window.__e2eReport({ settledFocus: focused === document.body ? 'body' : focused.id });
  }, 750));
}
</script></head><body>
)HTML";

inline constexpr const char* kStandInBody = R"HTML(
<h1>stand-in</h1>
<input id="field" style="position: fixed; left: 100px; top: 100px; width: 200px; height: 30px">
<button id="button" type="button">button</button>
<div id="editable" contenteditable="true">editable</div>
<script>
document.getElementById('field').addEventListener('contextmenu', () => {
  window.__e2eReport({ fieldSawContextmenu: true });
});
if (e2eFocus) document.getElementById(e2eFocus).focus();
</script>
</body></html>)HTML";

class StandIn {
 public:
  StandIn()
      : server_(3001, [this](httplib::Server& server) {
          server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(page(request), "text/html; charset=utf-8");
          });
        }) {}

  bool bound() const { return server_.bound(); }
  void mark_not_found(const std::string& path) {
    std::lock_guard lock(mutex_);
    not_found_.insert(path);
  }
  // The paths of the pages served so far, in order.
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  std::string page(const httplib::Request& request) {
    bool mark = request.get_param_value("notfound") == "1";
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(request.path);
      mark = mark || not_found_.contains(request.path);
    }
    std::string page = kStandInHead;
    if (request.get_param_value("dashboard") != "0")
      page += R"(<div class="tavrin-dashboard-shell">dashboard</div>)";
    if (mark) page += R"(<p data-tavrin-not-found>not found</p>)";
    return page + kStandInBody;
  }

  std::mutex mutex_;
  std::vector<std::string> requested_;
  std::set<std::string> not_found_;
  // Last: it stops serving before the members its handler uses go away.
  LoopbackServer server_;
};

}  // namespace tavrin::e2e
