import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installBlockedKeys } from './lib/blockedKeys';
import { replayEarlyPresses } from './lib/earlyPresses';
import { applyColorScheme, useConfigStore } from './stores/configStore';

installBlockedKeys();

// The shell tells the page its stored scheme before any script runs, so the first paint is
// already in it (the store starts in it too).
applyColorScheme(useConfigStore.getState().colorScheme);

// Web fonts load beside the page, never in its way: unreachable, the system fonts stay, and
// their names enter the font stacks only once their stylesheet is there (styles.css).
if (__TOLVA_FONT_CSS_HOST__) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.onload = () => document.documentElement.classList.add('web-fonts');
  link.href = `${__TOLVA_FONT_CSS_HOST__}/css2?family=Manrope:wght@400;500;600;700;800&family=Inter:wght@400;500;600&display=swap`;
  document.head.appendChild(link);
}

// The outside analytics script is not loaded (it would run with the page's command
// access); its queue stays, so page views are recorded where a site id is configured.
if (__TOLVA_ANALYTICS_SITE_ID__) window._hmt = window._hmt ?? [];

// The root's effect runs once the whole first commit is in: the live frame has then replaced
// the drawn one, and what was pressed on that one is done on this one.
function TakingOver({ children }: { children: ReactNode }) {
  useEffect(replayEarlyPresses, []);
  return children;
}

// The root holds the frame rendered at build time; React's first commit replaces it.
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TakingOver>
      <App />
    </TakingOver>
  </StrictMode>,
);
