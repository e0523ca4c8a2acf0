// What a status card shows in place of its list: still loading, or nothing there.
import { Spinner } from '../../components/Spinner';

export function Loading({ text }: { text: string }) {
  return (
    <div className="flex items-center justify-center gap-2 py-6 text-sm text-muted-foreground" data-loading>
      <Spinner />
      {text}
    </div>
  );
}

export function Empty({ text }: { text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 py-6 text-sm text-muted-foreground">
      <span aria-hidden>○</span>
      {text}
    </div>
  );
}
