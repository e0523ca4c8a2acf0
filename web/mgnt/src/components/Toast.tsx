import { useEffect, useRef } from 'react';
import { useToastStore } from '../stores/toastStore';

export const TOAST_MS = 4000;

export function Toast() {
  const current = useToastStore((s) => s.current);
  const dismiss = useToastStore((s) => s.dismiss);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const arm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(dismiss, TOAST_MS);
  };
  const disarm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    if (!current) return undefined;
    arm();
    return disarm;
    // A new toast (new key) restarts the timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current?.key]);
  if (!current) return null;
  const colour = current.variant === 'error' ? 'var(--destructive)' : 'var(--success)';
  return (
    <div
      key={current.key}
      role="status"
      data-variant={current.variant}
      className="toast absolute left-1/2 top-6 z-[60] flex max-w-[80%] items-start gap-2 rounded-lg border bg-card px-3 py-2 text-sm shadow-lg"
      style={{
        color: colour,
        borderColor: `color-mix(in srgb, ${colour} 35%, transparent)`,
        animation: 'toast-in .25s ease-out',
        transform: 'translateX(-50%)',
      }}
      onMouseEnter={disarm}
      onMouseLeave={arm}
    >
      <svg
        className="mt-0.5 shrink-0"
        width="16"
        height="16"
        viewBox="0 0 16 16"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
        aria-hidden
      >
        <circle cx="8" cy="8" r="6.5" />
        {current.variant === 'error' ? <path d="M8 4.5v4M8 11v.01" /> : <path d="m5 8 2 2 4-4" />}
      </svg>
      {/* A long message (an address, an error's detail) wraps: cut, it would say nothing. A
          very long one scrolls within the window rather than running past its bottom. */}
      <div className="max-h-[calc(100vh-5rem)] min-w-0 overflow-y-auto [overflow-wrap:anywhere]" data-toast-body>
        <span className="whitespace-pre-wrap" data-toast-msg>
          {current.msg}
        </span>
        {current.hint ? (
          <div className="mt-0.5 text-foreground" data-toast-hint>
            {current.hint}
          </div>
        ) : null}
      </div>
      <button type="button" className="ml-1 shrink-0 opacity-70 hover:opacity-100" aria-label="关闭" onClick={dismiss}>
        ×
      </button>
    </div>
  );
}
