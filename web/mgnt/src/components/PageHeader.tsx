import type { ReactNode } from 'react';

// The header row of a page. The plain form sits under the window's drag strip; the large
// form pads itself below the window's own buttons instead.
export function PageHeader({ children, large = false }: { children: ReactNode; large?: boolean }) {
  if (large) {
    return (
      <header className="flex shrink-0 items-end px-5 pb-3" style={{ paddingTop: 'var(--traffic-lights-h, 12px)' }}>
        <h1 className="font-heading text-lg font-extrabold">{children}</h1>
      </header>
    );
  }
  return <header className="flex h-12 shrink-0 items-center px-5 font-semibold">{children}</header>;
}
