import { useJson5NoticeStore } from '../stores/json5NoticeStore';

// Stays until closed: the rewrite may have happened at start, with nobody looking.
export function Json5Notice() {
  const notices = useJson5NoticeStore((s) => s.notices);
  const dismiss = useJson5NoticeStore((s) => s.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className="absolute bottom-4 left-1/2 z-[55] flex w-[min(36rem,90%)] -translate-x-1/2 flex-col gap-2">
      {notices.map((n) => (
        <div
          key={n.copy}
          role="alert"
          data-json5-notice
          className="flex items-start gap-2 rounded-lg border bg-card px-3 py-2 text-sm shadow-lg"
          style={{ borderColor: 'color-mix(in srgb, var(--warning) 45%, transparent)' }}
        >
          <div className="min-w-0 flex-1 [overflow-wrap:anywhere]">
            <div className="font-semibold text-warning-foreground">配置文件已改写为标准 JSON</div>
            <div className="mt-0.5 text-foreground" data-json5-notice-text>
              Tolva 修改 <span className="select-text font-mono text-xs">{n.file}</span> 时把它改写成了标准 JSON，文件里的注释和 JSON5
              写法没有保留。原来的内容已完整保存在{' '}
              <span className="select-text font-mono text-xs" data-json5-copy>
                {n.copy}
              </span>
            </div>
          </div>
          <button
            type="button"
            className="shrink-0 rounded px-2 py-0.5 text-xs text-muted-foreground hover:bg-muted"
            onClick={() => dismiss(n.copy)}
          >
            知道了
          </button>
        </div>
      ))}
    </div>
  );
}
