(() => {
  const STYLE_ID = "tavrin-windows-utility-controls-compat";
  const CSS = "header[data-tavrin-drag-region] {\n  display: none !important;\n}";

  const install = () => {
    const root = document.documentElement;
    if (!root) return false;
    if (document.getElementById(STYLE_ID)) return true;
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = CSS;
    root.appendChild(style);
    return true;
  };

  if (install()) return;
  const observer = new MutationObserver(() => {
    if (install()) observer.disconnect();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
