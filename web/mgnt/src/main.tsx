import { SIDEBAR_VAR, sidebarWidthValue, storedSidebarWidth } from './components/sidebarWidth';
import { watchEarlyPresses } from './lib/earlyPresses';
import { afterFrame } from './lib/frames';
import './styles.css';

// The drawn frame takes the width the user left the sidebar at, as the live one will.
const width = sidebarWidthValue(storedSidebarWidth());
for (const frame of document.querySelectorAll<HTMLElement>('[data-prerendered] > div')) frame.style.setProperty(SIDEBAR_VAR, width);

// A press on the drawn frame is not lost while the code comes (lib/earlyPresses.ts).
watchEarlyPresses();

// The document already holds the frame, rendered when the panel was built (prerender.tsx), so
// the window draws it as soon as the markup and the sheet are in. The panel's code, React's
// included, is parsed and run only after that first frame; its first render then takes the
// frame's place.
afterFrame()
  .then(() => import('./start'))
  .catch((e: unknown) => console.error('[panel] the panel could not start:', e));
