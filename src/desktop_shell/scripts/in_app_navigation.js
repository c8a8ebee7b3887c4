(function (target, newWindow) {
  var url = new URL(target, newWindow ? window.location.href : window.location.origin);
  if (!newWindow && url.pathname === '/desktop') {
    var here = new URL(window.location.href);
    if (here.pathname === '/desktop') {
      var carried = here.searchParams.get('returnTo');
      if (carried && !url.searchParams.has('returnTo')) url.searchParams.set('returnTo', carried);
    } else {
      url.searchParams.set('returnTo', here.pathname + here.search + here.hash);
    }
  }
  var destination = url.href;
  if (typeof window.__tavrinDesktopNavigateSameOrigin === 'function') {
    var before = window.location.href;
    try {
      window.__tavrinDesktopNavigateSameOrigin(url);
      if (window.location.href !== before) return;
    } catch (error) {
      console.warn('[Tavrin Desktop] in-app navigation failed, fallback to direct location assign:', error);
    }
  }
  if (window.location.href === destination) {
    window.location.reload();
    return;
  }
  window.location.assign(destination);
})
