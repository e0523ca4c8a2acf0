import type { ReactNode } from 'react';
import { cn } from '../../lib/cn';

// The colours of a level, keyed by String(level) so the unknown level (null) has one too.
export const LEVEL_STYLE: Record<string, string> = {
  ok: 'bg-success-container text-success',
  warning: 'bg-warning-container text-warning',
  error: 'bg-destructive-container text-destructive',
  starting: 'bg-muted text-muted-foreground',
  restarting: 'bg-muted text-muted-foreground',
  null: 'bg-muted text-muted-foreground',
};

export function Pill({ tone, children }: { tone: 'ok' | 'error' | 'warning' | 'muted'; children: ReactNode }) {
  const cls = { ok: LEVEL_STYLE.ok, error: LEVEL_STYLE.error, warning: LEVEL_STYLE.warning, muted: LEVEL_STYLE.null }[tone];
  return <span className={cn('inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-semibold', cls)}>{children}</span>;
}
