// Runs a channel's installer, shows its output as it streams in and waits for the binding.
import { Fragment, useEffect, useRef, useState } from 'react';
import { errorText, hasShell, invoke, invokeQuiet, makeChannel, NOT_READY } from '../../api/tolva';
import { Button } from '../../components/ui';
import { CHANNEL_CATALOG, cleanTerminalLine, isQrLine, lineParts, type CatalogChannel } from './catalog';

type RunState = 'idle' | 'running' | 'done' | 'error';

const POLL_MS = 3000;
const DEMO_LINK = 'https://example.com/tolva-demo-authorize';

export function ChannelLogo({ channel, size = 40 }: { channel: CatalogChannel; size?: number }) {
  const [broken, setBroken] = useState(false);
  const box = { width: size, height: size };
  if (broken) {
    return (
      <span
        className="flex shrink-0 items-center justify-center rounded-md text-sm font-bold text-white"
        style={{ ...box, background: channel.color }}
      >
        {channel.abbr}
      </span>
    );
  }
  return <img src={channel.logo} alt="" className="shrink-0 rounded-md" style={box} onError={() => setBroken(true)} />;
}

function TerminalLine({ line }: { line: string }) {
  if (isQrLine(line)) {
    return (
      <div
        data-qr-line
        style={{
          fontFamily: '"Cascadia Mono", Consolas, "Courier New", monospace',
          fontSize: '0.6rem',
          lineHeight: 1,
          letterSpacing: 0,
          whiteSpace: 'pre',
        }}
      >
        {line}
      </div>
    );
  }
  return (
    <div data-line style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
      {lineParts(line).map((p, i) =>
        'link' in p ? (
          <a
            key={i}
            href={p.link}
            className="text-[#58a6ff] underline"
            onClick={(e) => {
              e.preventDefault();
              invoke('open_url', { url: p.link }).catch(() => {});
            }}
          >
            {p.link}
          </a>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </div>
  );
}

export function ChannelInstallPanel({
  channelId,
  autoStart,
  onBack,
  onBound,
}: {
  channelId: CatalogChannel['id'];
  autoStart?: boolean;
  onBack(): void;
  onBound(): void;
}) {
  const channel = CHANNEL_CATALOG.find((c) => c.id === channelId)!;
  const [state, setState] = useState<RunState>('idle');
  const [lines, setLines] = useState<string[]>([]);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const run = useRef(0);
  const box = useRef<HTMLDivElement>(null);
  const onBoundRef = useRef(onBound);
  onBoundRef.current = onBound;

  const stopPolling = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(
    () => () => {
      run.current += 1;
      stopPolling();
    },
    [],
  );
  useEffect(() => {
    box.current?.scrollTo({ top: box.current.scrollHeight });
  }, [lines]);

  // Every run has a number; output and outcomes of an older run (or of a closed panel) are dropped.
  const append = (id: number, line: string) => {
    if (run.current === id) setLines((l) => [...l, cleanTerminalLine(line)]);
  };

  function startPolling(id: number) {
    stopPolling();
    timer.current = setInterval(() => {
      invoke('check_channel_bound', { channel: channel.id })
        .then((bound) => {
          if (bound === true && run.current === id) {
            stopPolling();
            onBoundRef.current();
          }
        })
        .catch(() => {});
    }, POLL_MS);
  }

  async function start() {
    const id = ++run.current;
    stopPolling();
    setLines([]);
    setState('running');
    if (!hasShell()) {
      const steps: [number, string[]][] = [
        [900, [channel.command]],
        [600, ['npm warn deprecated ...']],
        [800, ['✔ Fetching package...']],
        [1500, ['请扫码授权：', DEMO_LINK]],
        [0, ['✔ 配置已写入 ~/.openclaw/']],
      ];
      for (const [wait, out] of steps) {
        if (run.current !== id) return;
        out.forEach((l) => append(id, l));
        await new Promise((r) => setTimeout(r, wait));
      }
      if (run.current !== id) return;
      setState('done');
      startPolling(id);
      return;
    }
    await invokeQuiet('reset_channel_install', { channel: channel.id }, null);
    const onEvent = makeChannel((m) => {
      const line = (m as { line?: unknown } | null)?.line;
      if (typeof line === 'string') append(id, line);
    });
    try {
      if (!onEvent) throw NOT_READY;
      await invoke('install_channel', { channel: channel.id, onEvent });
      if (run.current !== id) return;
      setState('done');
      startPolling(id);
    } catch (error) {
      if (run.current !== id) return;
      append(id, `✗ ${errorText(error)}`);
      setState('error');
    }
  }

  useEffect(() => {
    if (autoStart) void start();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const running = state === 'running';
  const [first, ...rest] = channel.setupText.split('\n');
  return (
    <div className="space-y-4" data-install-panel={channel.id} data-install-state={state}>
      {state === 'idle' ? (
        <div className="flex items-start gap-3">
          <ChannelLogo channel={channel} />
          <div>
            <h2 className="font-heading text-base font-bold">安装 {channel.name} 机器人</h2>
            <p className="mt-1 text-sm text-muted-foreground">
              {first}
              {rest.length ? (
                <>
                  <br />
                  {rest.join('\n')}
                </>
              ) : null}
            </p>
          </div>
        </div>
      ) : null}
      <div
        ref={box}
        data-terminal
        className="select-text overflow-auto p-3"
        style={{
          background: '#0d1117',
          color: '#c9d1d9',
          border: '1px solid #30363d',
          borderRadius: 8,
          minHeight: 200,
          maxHeight: 360,
          fontFamily: 'ui-monospace, monospace',
          fontSize: '0.82rem',
          lineHeight: 1,
        }}
      >
        {lines.length === 0 && !running ? <div className="opacity-50">{channel.command}</div> : null}
        {lines.length === 0 && running ? <div className="opacity-70">正在下载安装包，首次运行需要几十秒…</div> : null}
        {lines.map((l, i) => (
          <TerminalLine key={i} line={l} />
        ))}
        {running ? <span className="animate-pulse">▌</span> : null}
      </div>
      {state === 'done' ? (
        <div className="rounded-md bg-success-container p-3 text-sm text-success" data-install-done>
          安装完成！正在检测通道连接状态…
        </div>
      ) : null}
      {state === 'error' ? (
        <div className="rounded-md bg-destructive-container p-3 text-sm text-destructive" data-install-error>
          安装失败，查看上方日志
        </div>
      ) : null}
      <div className="flex justify-between">
        <Button
          variant="ghost"
          disabled={running}
          onClick={() => {
            run.current += 1;
            stopPolling();
            onBack();
          }}
        >
          ← 重新选择
        </Button>
        <Button disabled={running || state === 'done'} onClick={() => void start()} data-install-start>
          {running ? '安装中…' : state === 'error' ? '重试' : '开始安装'}
        </Button>
      </div>
    </div>
  );
}
