// The update button's tooltip, drawn over the web application: the toolbar is a web view of its
// own, too short to hold it. The shell forwards the toolbar's requests to the page function below.
(() => {
  const STYLE = `
.tavrin-desktop-update-tooltip {
  all: initial;
  background: #1d2129;
  border-radius: 10px;
  box-sizing: border-box;
  color: #fff;
  display: flex;
  flex-direction: column;
  gap: 6px;
  font-weight: 500;
  font-size: 13px;
  line-height: 1.5;
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
  max-width: min(380px, calc(100vw - 24px));
  overflow-wrap: anywhere;
  padding: 10px 14px;
  pointer-events: none;
  position: fixed;
  width: max-content;
  z-index: 2147483647;
}
.tavrin-desktop-update-tooltip[hidden] {
  display: none;
}
.tavrin-desktop-update-tooltip::before {
  background: #1d2129;
  content: "";
  width: 10px;
  height: 10px;
  position: absolute;
  top: -5px;
  left: var(--arrow-left);
  transform: rotate(45deg);
}
.tavrin-desktop-update-tooltip-title {
  font-weight: 600;
}
.tavrin-desktop-update-tooltip-notes {
  color: rgba(255, 255, 255, 0.78);
  font-weight: 400;
  display: -webkit-box;
  -webkit-box-orient: vertical;
  -webkit-line-clamp: 4;
  max-height: 78px;
  overflow: hidden;
  white-space: pre-wrap;
}
.tavrin-desktop-update-tooltip-notes:empty {
  display: none;
}
`;

  let current = null;
  let tooltip = null;
  let titlePart = null;
  let notesPart = null;

  function create() {
    const style = document.createElement('style');
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);
    tooltip = document.createElement('div');
    tooltip.className = 'tavrin-desktop-update-tooltip';
    tooltip.setAttribute('role', 'tooltip');
    tooltip.hidden = true;
    titlePart = document.createElement('span');
    titlePart.className = 'tavrin-desktop-update-tooltip-title';
    notesPart = document.createElement('span');
    notesPart.className = 'tavrin-desktop-update-tooltip-notes';
    tooltip.append(titlePart, notesPart);
    document.body.appendChild(tooltip);
  }

  function plain(value) {
    return typeof value === 'string' ? value : '';
  }

  function render() {
    const request = current;
    if (!request || !request.open || !request.tooltip) {
      if (tooltip) tooltip.hidden = true;
      return;
    }
    if (!document.body) return;
    if (!tooltip) create();
    const anchor = request.tooltip;
    // Release notes come from outside: text only, never markup.
    titlePart.textContent = plain(anchor.title);
    notesPart.textContent = plain(anchor.notes);
    tooltip.hidden = false;
    const width = tooltip.getBoundingClientRect().width;
    const viewport = window.innerWidth;
    const x = Number.isFinite(anchor.x) ? anchor.x : viewport - 44;
    const y = Number.isFinite(anchor.y) ? anchor.y : 34;
    const left = Math.max(12, Math.min(viewport - width - 12, x - width + 44));
    // The anchor is in toolbar coordinates; this page starts 44 pixels lower.
    const top = Math.max(8, y - 44 + 12);
    const arrow = Math.max(12, Math.min(width - 22, x - left - 5));
    tooltip.style.setProperty('--arrow-left', `${arrow}px`);
    tooltip.style.left = `${left}px`;
    tooltip.style.top = `${top}px`;
  }

  function hide() {
    current = null;
    if (tooltip) tooltip.hidden = true;
  }

  window.__tavrinDesktopSetUpdateTooltip = (request) => {
    current = request ?? null;
    render();
  };

  document.addEventListener('DOMContentLoaded', render, { once: true });
  document.addEventListener('pointerdown', hide, true);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hide();
  });
  window.addEventListener('blur', hide);
  window.addEventListener('resize', hide);
})();
