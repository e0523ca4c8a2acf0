// The frame as the panel's document carries it: rendered while the panel is built (the
// build's prerender step in vite.config.ts, once for each colour scheme the shell may hand the
// page), so that the window can draw the sidebar before any of the panel's code is parsed. It
// is the frame of a fresh start: the chat's route, no view yet, nothing answered. The stored
// sidebar width comes with the code.
import { renderToString } from 'react-dom/server';
import { MemoryRouter } from 'react-router';
import { AppLayout } from './components/AppLayout';

export function renderFrame(): string {
  return renderToString(
    <MemoryRouter>
      <AppLayout />
    </MemoryRouter>,
  );
}
