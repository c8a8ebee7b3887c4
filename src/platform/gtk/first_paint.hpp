#pragma once
// Tells when a web view's first page is on screen: a script of the program's
// own world reports two animation frames after the page's load event, which is
// when its first paint has been shown.
#include <webkit2/webkit2.h>

#include <functional>

namespace tavrin::platform::gtk {

class FirstPaintWatch {
 public:
  // Adds the report to `manager` (before the view's first load) and calls
  // `painted` once, on the first report or, should none come (a page that never
  // loads, a window never shown), once `fallback_ms` have passed.
  FirstPaintWatch(WebKitUserContentManager* manager, std::function<void()> painted,
                  unsigned fallback_ms);
  ~FirstPaintWatch();
  FirstPaintWatch(const FirstPaintWatch&) = delete;
  FirstPaintWatch& operator=(const FirstPaintWatch&) = delete;

 private:
  static void on_report(WebKitUserContentManager*, JSCValue*, gpointer self);
  static gboolean on_fallback(gpointer self);
  void fire();

  WebKitUserContentManager* manager_;  // owned by the web view, which owns this watch
  std::function<void()> painted_;
  guint fallback_ = 0;
};

}  // namespace tavrin::platform::gtk
