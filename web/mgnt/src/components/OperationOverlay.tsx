import { useEffect, useState } from 'react';
import { useOperationStore } from '../stores/operationStore';

export function OperationOverlay() {
  const message = useOperationStore((s) => s.message);
  const startedAt = useOperationStore((s) => s.startedAt);
  const showOverlay = useOperationStore((s) => s.showOverlay);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!message) return undefined;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [message, startedAt]);
  if (!message || !showOverlay) return null;
  const seconds = startedAt ? Math.floor((now - startedAt) / 1000) : 0;
  return (
    <div
      className="absolute inset-0 z-30 flex items-center justify-center backdrop-blur-[2px]"
      style={{ background: 'color-mix(in srgb, var(--surface-low) 80%, transparent)' }}
    >
      <div className="flex max-w-[20rem] flex-col items-center gap-3 rounded-lg border border-border bg-card px-6 py-5 shadow-2xl">
        <div
          className="h-9 w-9 rounded-full border-[3px] border-primary/20 border-t-primary"
          style={{ animation: 'spin .8s linear infinite' }}
        />
        <div className="text-center text-sm">{message}</div>
        {seconds >= 1 ? <div className="text-xs text-muted-foreground tabular-nums">{seconds}s</div> : null}
      </div>
    </div>
  );
}
