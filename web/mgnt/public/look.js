// Runs while the head is parsed, before anything paints: the document starts in the scheme
// the shell handed the page, not in the dark default written into the markup (the bundled
// scripts are modules and run only after the first paint).
(function () {
  var scheme = window.__tolvaLook && window.__tolvaLook.colorScheme;
  if (scheme === 'light') document.documentElement.classList.remove('dark');
  if (scheme === 'dark') document.documentElement.classList.add('dark');
})();
