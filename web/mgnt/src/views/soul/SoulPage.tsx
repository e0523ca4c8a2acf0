// The persona page: the agent's nine workspace files, edited in memory and saved one by one.
import { useEffect, useState, type SVGProps } from 'react';
import { useStore } from 'zustand';
import {
  BrainIcon,
  GearIcon,
  HeartIcon,
  IdCardIcon,
  InboxIcon,
  PersonIcon,
  PulseIcon,
  RulerIcon,
  ScrollIcon,
  SproutIcon,
  WarningIcon,
  WrenchIcon,
} from '../../components/icons';
import { Button, Card, ConfirmDialog, Textarea } from '../../components/ui';
import { PageHeader } from '../../components/PageHeader';
import { cn } from '../../lib/cn';
import { MarkdownEditor } from './MarkdownEditor';
import { SOUL_FILES, SOUL_TEMPLATES, bufferStats, formatBackupTime, formatMtime, formatSize, soulFile, workspacePath } from './soulFiles';
import { createSoulSession, dirtyCount, isDirty, type SoulSession } from './soulSession';

// Each file's mark drawn from the panel's own icons: a desktop without a colour-emoji font
// would show the files' emoji as empty boxes.
const FILE_ICONS: Record<string, (p: SVGProps<SVGSVGElement>) => React.JSX.Element> = {
  'SOUL.md': HeartIcon,
  'IDENTITY.md': IdCardIcon,
  'USER.md': PersonIcon,
  'AGENTS.md': ScrollIcon,
  'TOOLS.md': WrenchIcon,
  'HEARTBEAT.md': PulseIcon,
  'BOOT.md': GearIcon,
  'MEMORY.md': BrainIcon,
  'BOOTSTRAP.md': SproutIcon,
};

function FileMark({ name, emoji }: { name: string; emoji: string }) {
  const Icon = FILE_ICONS[name];
  return Icon ? <Icon className="h-4 w-4 shrink-0 text-primary" data-file-icon={name} aria-label={emoji} /> : <span>{emoji}</span>;
}

const MODE_KEY = 'tolva:soul-editor-mode';
type Mode = 'rich' | 'source';
const storedMode = (): Mode => {
  try {
    return localStorage.getItem(MODE_KEY) === 'source' ? 'source' : 'rich';
  } catch {
    return 'rich';
  }
};

export function SoulPage() {
  const [session] = useState<SoulSession>(() => createSoulSession());
  useEffect(() => {
    session.start();
    return () => session.dispose();
  }, [session]);
  const s = useStore(session.store);
  const [mode, setMode] = useState<Mode>(storedMode);
  const [advanced, setAdvanced] = useState(false);
  const [confirm, setConfirm] = useState<'restore' | 'delete' | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);

  const name = s.selected;
  const meta = soulFile(name)!;
  const info = s.files.find((f) => f.name === name);
  const exists = info?.exists === true;
  const oneShot = meta.flag === 'one-shot';
  const dirty = isDirty(s, name);
  const buffer = s.buffers[name] ?? '';
  const reading = s.reading[name] === true;
  const path = s.paths[name] ?? '';
  const backups = s.history?.name === name ? s.history.backups : null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        void session.save();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [session]);

  const switchMode = (m: Mode) => {
    setMode(m);
    try {
      localStorage.setItem(MODE_KEY, m);
    } catch {
      /* the choice just is not kept */
    }
    if (m === 'rich') session.bumpGeneration();
  };

  const visible = SOUL_FILES.filter((f) => {
    if (f.flag === 'advanced' && !advanced) return false;
    if (f.flag === 'one-shot' && !s.files.find((x) => x.name === f.name)?.exists && !s.deletedWithBackups[f.name]) return false;
    return true;
  });
  const dirtyN = dirtyCount(s);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-soul-page>
      <PageHeader>灵魂管理</PageHeader>
      <div className="flex shrink-0 items-center justify-between px-5 pb-3">
        <span className="text-sm text-muted-foreground">编辑 openclaw 的人格、身份、记忆基底</span>
        <span className="flex items-center gap-3">
          {dirtyN > 0 ? (
            <span className="text-xs text-warning" data-dirty-count>
              {dirtyN} 个未保存
            </span>
          ) : null}
          <span className="flex rounded-md bg-muted p-0.5 text-xs">
            {(
              [
                ['rich', '预览', '所见即所得'],
                ['source', '源码', 'markdown 源码'],
              ] as const
            ).map(([m, label, tip]) => (
              <button
                key={m}
                type="button"
                title={tip}
                data-mode={m}
                aria-pressed={mode === m}
                className={cn('rounded px-2.5 py-1', mode === m ? 'bg-card font-semibold text-foreground shadow' : 'text-muted-foreground')}
                onClick={() => switchMode(m)}
              >
                {label}
              </button>
            ))}
          </span>
        </span>
      </div>
      <div className="flex min-h-0 flex-1 gap-4 px-5 pb-4">
        <nav className="w-56 shrink-0 space-y-1 overflow-auto" data-soul-files>
          {visible.map((f) => {
            const fi = s.files.find((x) => x.name === f.name);
            return (
              <button
                key={f.name}
                type="button"
                data-soul-file={f.name}
                onClick={() => session.select(f.name)}
                className={cn(
                  'block w-full rounded-md border px-3 py-2 text-left',
                  f.name === name ? 'border-primary bg-card' : 'border-transparent hover:bg-muted',
                )}
              >
                <span className="flex items-center gap-1.5 text-sm font-semibold">
                  <FileMark name={f.name} emoji={f.emoji} />
                  {f.label}
                  {f.flag === 'one-shot' && fi?.exists ? (
                    <span title="一次性文件，建议完成后删除" data-marker="one-shot" className="h-1.5 w-1.5 rounded-full bg-warning" />
                  ) : null}
                  {isDirty(s, f.name) ? <span title="未保存" data-marker="dirty" className="h-1.5 w-1.5 rounded-full bg-primary" /> : null}
                  {fi && !fi.exists && s.deletedWithBackups[f.name] ? (
                    <span
                      data-marker="deleted"
                      title="已删除，备份可在历史里找回"
                      className="rounded bg-muted px-1 text-[10px] font-normal text-muted-foreground"
                    >
                      已删除
                    </span>
                  ) : null}
                  {fi && !fi.exists && !s.deletedWithBackups[f.name] ? (
                    <span data-marker="missing" className="rounded bg-muted px-1 text-[10px] font-normal text-muted-foreground">
                      未创建
                    </span>
                  ) : null}
                </span>
                <span className="mt-0.5 block truncate text-xs text-muted-foreground">{f.description}</span>
              </button>
            );
          })}
          <button
            type="button"
            className="px-3 py-1 text-xs text-muted-foreground"
            data-toggle-advanced
            onClick={() => setAdvanced((a) => !a)}
          >
            {advanced ? '▾ 隐藏高级' : '▸ 显示高级文件'}
          </button>
        </nav>
        <Card className="flex min-h-0 min-w-0 flex-1 flex-col p-4" data-soul-editor={name}>
          <div className="flex items-center justify-between gap-2">
            <span className="flex items-center gap-1.5 font-semibold">
              <FileMark name={name} emoji={meta.emoji} /> {meta.label}{' '}
              <span className="text-xs font-normal text-muted-foreground">{name}</span>
            </span>
            <span className="flex gap-2">
              {SOUL_TEMPLATES[name] !== undefined ? (
                <Button
                  size="sm"
                  variant="ghost"
                  title="用 Tolva 推荐的中文默认值覆盖当前内容（原内容会进备份）"
                  onClick={() => setConfirm('restore')}
                  data-soul-restore
                >
                  恢复推荐
                </Button>
              ) : null}
              {oneShot && exists ? (
                <Button size="sm" variant="destructive" onClick={() => setConfirm('delete')} data-soul-delete>
                  完成觉醒，删除
                </Button>
              ) : null}
              <Button
                size="sm"
                variant="ghost"
                title="查看备份历史"
                aria-pressed={historyOpen}
                onClick={() => setHistoryOpen((o) => !o)}
                data-soul-history-toggle
              >
                历史{backups && backups.length > 0 ? ` ${backups.length}` : ''}
              </Button>
              <Button size="sm" variant="secondary" disabled={!dirty || s.saving} onClick={() => session.undo()} data-soul-undo>
                撤销
              </Button>
              <Button size="sm" disabled={!dirty || s.saving} onClick={() => void session.save()} data-soul-save>
                {s.saving ? '保存中…' : '保存'}
              </Button>
            </span>
          </div>
          <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-muted-foreground">
            <span>{meta.description}</span>
            <span className="inline-flex items-center gap-1">
              <InboxIcon className="h-3 w-3" />
              {meta.loadHint}
            </span>
            <span className="inline-flex items-center gap-1">
              <RulerIcon className="h-3 w-3" />
              {meta.sizeHint}
            </span>
            <span className="ml-auto whitespace-nowrap" title={path} data-soul-path>
              {workspacePath(path)}
            </span>
          </div>
          {oneShot && exists ? (
            <div className="mt-2 rounded-md bg-warning-container p-2 text-xs text-warning-foreground">
              <WarningIcon className="mr-1 inline h-3.5 w-3.5 align-[-2px]" />
              这是一次性的「新生礼」文件。openclaw 会用它作为入门对话脚本，完成后请点击「完成觉醒，删除」。
            </div>
          ) : null}
          {historyOpen ? (
            <div className="mt-2 max-h-40 shrink-0 overflow-auto rounded-md border p-2 text-xs" data-soul-history>
              <div className="mb-1 font-semibold">
                备份历史{' '}
                <span className="font-normal text-muted-foreground">保存或删除时自动备份原内容，最多保留 20 份；载入后需保存才会生效</span>
              </div>
              {backups === null ? (
                <div className="text-muted-foreground">读取中…</div>
              ) : backups.length === 0 ? (
                <div className="text-muted-foreground" data-soul-history-empty>
                  还没有备份
                </div>
              ) : (
                backups.map((b) => (
                  <div key={b.timestamp} className="flex items-center gap-3 py-0.5" data-soul-backup={b.timestamp}>
                    <span className="tabular-nums">{formatBackupTime(b.timestamp)}</span>
                    <span className="text-muted-foreground">{formatSize(b.size)}</span>
                    <Button
                      size="sm"
                      variant="ghost"
                      className="ml-auto h-6 px-2"
                      disabled={reading || s.saving}
                      title="把这份备份载入编辑器（不会立即写入）"
                      onClick={() => void session.restoreBackup(b)}
                      data-soul-backup-load
                    >
                      载入
                    </Button>
                  </div>
                ))
              )}
            </div>
          ) : null}
          <div className="mt-3 flex min-h-0 flex-1 flex-col">
            {reading ? (
              <div className="text-sm text-muted-foreground" data-soul-reading>
                读取中…
              </div>
            ) : mode === 'rich' ? (
              <MarkdownEditor key={`${name}:${s.generation}`} value={buffer} onChange={(md) => session.edit(name, md)} />
            ) : (
              <Textarea
                className="min-h-0 flex-1 font-mono"
                spellCheck={false}
                value={buffer}
                data-soul-source
                placeholder={`# ${name}\n\n开始编辑...`}
                onChange={(e) => session.edit(name, e.target.value)}
              />
            )}
          </div>
          <div className="mt-2 flex gap-3 text-xs text-muted-foreground" data-soul-footer>
            <span>{bufferStats(buffer)}</span>
            {exists && (info?.size ?? 0) > 0 ? <span>磁盘 {formatSize(info!.size)}</span> : null}
            {formatMtime(info?.mtime) ? <span>最后修改 {formatMtime(info?.mtime)}</span> : null}
            <span className="ml-auto">⌘S 保存</span>
          </div>
        </Card>
      </div>
      {confirm === 'restore' ? (
        <ConfirmDialog
          title="恢复推荐内容"
          danger={false}
          confirmLabel="覆盖"
          msg={`将用 Tolva 推荐的中文默认值覆盖当前 ${name}。原内容会自动进备份，可在历史里找回。`}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            session.restoreTemplate();
            setConfirm(null);
          }}
        />
      ) : null}
      {confirm === 'delete' ? (
        <ConfirmDialog
          title="删除一次性文件"
          confirmLabel="删除"
          msg={`确定删除 ${name}？openclaw 不会再读它，原内容会自动进备份，可在历史里找回。`}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            void session.deleteOneShot();
          }}
        />
      ) : null}
    </div>
  );
}
