// The route "settings": appearance, the shortcut, versions and updates, links, the
// contact card and the reset of local preferences.
import { useEffect, useState, type ReactNode } from 'react';
import { appVersion, errorText, hasShell, invoke, invokeQuiet } from '../../api/tolva';
import { Button, ConfirmDialog } from '../../components/ui';
import { PageHeader } from '../../components/PageHeader';
import { cn } from '../../lib/cn';
import { THEME_OPTIONS, useConfigStore } from '../../stores/configStore';
import { toast } from '../../stores/toastStore';
import { useAppUpdater } from './useAppUpdater';
import { DEFAULT_SIDEBAR_W, compareVersions, resetFrame, updateFailureHint } from './versions';

const SITE_URL = __TOLVA_SITE_URL__;
const REPO_URL = `${__TOLVA_REPO_HOST__.replace(/\/+$/, '')}/morwent/openclaw`;
const withoutScheme = (url: string) => url.replace(/^[a-z]+:\/\//i, '');

// The OpenClaw row's line: "尚未安装" only once the tool has answered without a version.
function gatewayVersionLine(installed: string | null, read: 'checking' | 'read' | 'late', recorded: string | null) {
  if (installed) return `本地版本 ${installed}`;
  if (read === 'checking') return recorded ? `本地版本 ${recorded}（正在检查…）` : '正在检查 OpenClaw 版本…';
  if (read === 'late') return recorded ? `本地版本 ${recorded}（未能及时读出，按安装记录显示）` : 'OpenClaw 版本未能及时读出';
  return '尚未安装';
}

export function SettingsPage() {
  const theme = useConfigStore((s) => s.theme);
  const colorScheme = useConfigStore((s) => s.colorScheme);
  const showCharacter = useConfigStore((s) => s.showCharacter);
  const updater = useAppUpdater();
  const [version, setVersion] = useState('');
  const [installed, setInstalled] = useState<string | null>(null);
  // Whether the tool has said its version: a slow tool is still being asked, or did not
  // answer in time, and neither means it is missing. Meanwhile the installed record's
  // version stands in.
  const [gwRead, setGwRead] = useState<'checking' | 'read' | 'late'>(hasShell() ? 'checking' : 'read');
  const [recorded, setRecorded] = useState<string | null>(null);
  const [latest, setLatest] = useState<string | null>(null);
  const [checkingGw, setCheckingGw] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);
  const [qrFailed, setQrFailed] = useState(false);

  useEffect(() => {
    appVersion().then(
      (v) => setVersion(typeof v === 'string' ? v : ''),
      () => {},
    );
    if (!hasShell()) return;
    invokeQuiet('check_gateway_status', {}, null).then((s) => setRecorded(s?.installed ? (s.version ?? null) : null));
    invoke('get_openclaw_version').then(
      (v) => {
        setInstalled(typeof v === 'string' ? v : null);
        setGwRead('read');
      },
      () => setGwRead('late'),
    );
    invoke('check_latest_version').then(
      (v) => setLatest(v ?? null),
      () => {},
    );
  }, []);

  const checkApp = async () => {
    const outcome = await updater.checkForUpdate();
    if (outcome.kind === 'found') toast(`发现 Tolva Desktop 新版本 v${outcome.version}`);
    else if (outcome.kind === 'failed') toast(`检查更新失败：${outcome.error}`, 'error', updateFailureHint(outcome.error));
    else if (outcome.kind === 'none') toast('Tolva Desktop 已是最新版本');
  };

  const installApp = async () => {
    const failure = await updater.downloadAndInstall();
    if (failure) toast(failure, 'error');
  };

  const checkGateway = async () => {
    if (!hasShell()) return;
    setCheckingGw(true);
    try {
      const asked = invoke('get_openclaw_version').then(
        (v) => ({ version: typeof v === 'string' ? v : null, late: null }),
        (e: unknown) => ({ version: null, late: errorText(e) }),
      );
      const [read, lat] = await Promise.all([asked, invoke('check_latest_version')]);
      setLatest(lat ?? null);
      // A tool that did not answer is not a missing one: the row keeps the record's version.
      if (read.late !== null) {
        setGwRead('late');
        toast(`检查更新失败：${read.late}`, 'error');
        return;
      }
      const inst = read.version;
      setInstalled(inst);
      setGwRead('read');
      if (typeof inst === 'string' && lat && compareVersions(lat, inst) > 0) toast(`OpenClaw 有新版本 v${lat}`);
      else if (inst) toast('OpenClaw 已是最新版本');
      else toast('未检测到本地 OpenClaw', 'error');
    } catch (e) {
      toast(`检查更新失败：${errorText(e)}`, 'error', updateFailureHint(errorText(e)));
    } finally {
      setTimeout(() => setCheckingGw(false), 400);
    }
  };

  const open = (url: string) => {
    invoke('open_url', { url }).catch(() => {});
  };

  const reset = async () => {
    setResetting(true);
    try {
      localStorage.setItem('tolva:sidebar-w', String(DEFAULT_SIDEBAR_W));
    } catch {
      /* storage off */
    }
    const cfg = useConfigStore.getState();
    cfg.setColorScheme('dark');
    cfg.setTheme('purple');
    if (hasShell()) {
      const frame = resetFrame(window.devicePixelRatio || 1, window.screen.width, window.screen.height);
      await invoke('set_window_frame', frame).catch(() => {});
    }
    toast('已恢复默认设置');
    setTimeout(() => {
      window.location.reload();
    }, 500);
    setResetting(false);
  };

  const mac = navigator.userAgent.includes('Mac');
  // The keys the shell binds: Command+Shift+D on a Mac, Super+Shift+D elsewhere.
  const keys = mac ? ['⌘', '⇧', 'D'] : ['Super', 'Shift', 'D'];
  const appNewer = updater.status === 'available' || updater.status === 'downloading';
  const shownVersion = installed ?? (gwRead === 'read' ? null : recorded);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="settings">
      <PageHeader large>更多设置</PageHeader>
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-8">
        <div className="mx-auto flex max-w-[672px] flex-col gap-6">
          <Section title="外观">
            <Row title="颜色模式" desc="深色 / 浅色，影响管理面板和托托角色">
              <div className="flex rounded-md bg-muted p-0.5 text-xs" data-scheme-switch>
                {(['dark', 'light'] as const).map((s) => (
                  <button
                    key={s}
                    type="button"
                    aria-pressed={colorScheme === s}
                    onClick={() => cfgSet().setColorScheme(s)}
                    className={cn('rounded px-3 py-1', colorScheme === s && 'bg-primary text-primary-foreground')}
                  >
                    {s === 'dark' ? '深色' : '浅色'}
                  </button>
                ))}
              </div>
            </Row>
            <Row title="主题色" desc="桌面托托的强调色">
              <div className="flex gap-2">
                {THEME_OPTIONS.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    title={t.name}
                    data-theme-swatch={t.id}
                    aria-pressed={theme === t.id}
                    onClick={() => cfgSet().setTheme(t.id)}
                    className={cn(
                      'h-6 w-6 rounded-full border-2 border-transparent transition',
                      theme === t.id && 'scale-110 border-foreground',
                    )}
                    style={{ background: t.swatch }}
                  />
                ))}
              </div>
            </Row>
            <Row title="显示桌面托托" desc="桌面上的浮动角色窗口">
              <button
                type="button"
                role="switch"
                aria-checked={showCharacter}
                data-character-switch
                onClick={() => cfgSet().setShowCharacter(!showCharacter)}
                className={cn('relative h-5 w-9 rounded-full transition', showCharacter ? 'bg-primary' : 'bg-muted')}
              >
                <span
                  className={cn('absolute top-0.5 h-4 w-4 rounded-full bg-white transition', showCharacter ? 'left-[18px]' : 'left-0.5')}
                />
              </button>
            </Row>
          </Section>
          <Section title="快捷键">
            <Row title="显示 / 隐藏 桌面托托">
              <span className="flex items-center gap-1 text-xs" data-shortcut>
                {keys.map((k, i) => (
                  <span key={k} className="flex items-center gap-1">
                    {i > 0 && <span>+</span>}
                    <kbd className="rounded border border-border bg-muted px-1.5 py-0.5">{k}</kbd>
                  </span>
                ))}
              </span>
            </Row>
          </Section>
          <Section title="关于">
            <Row
              title="Tolva Desktop"
              desc={
                <>
                  当前版本 v{version || '—'}
                  {appNewer && updater.version && <Chip>新版本 v{updater.version}</Chip>}
                </>
              }
            >
              {appNewer ? (
                <Button size="sm" disabled={updater.status === 'downloading'} onClick={() => void installApp()} data-app-update>
                  {updater.status === 'downloading' ? '下载中…' : '下载并安装'}
                </Button>
              ) : (
                <Button
                  size="sm"
                  variant="secondary"
                  disabled={updater.status === 'checking'}
                  onClick={() => void checkApp()}
                  data-app-check
                >
                  {updater.status === 'checking' ? '检查中…' : '检查更新'}
                </Button>
              )}
            </Row>
            <Row
              title="OpenClaw"
              desc={
                <>
                  {gatewayVersionLine(installed, gwRead, recorded)}
                  {shownVersion && latest && compareVersions(latest, shownVersion) > 0 && <Chip>新版本 {latest}</Chip>}
                </>
              }
            >
              <Button size="sm" variant="secondary" disabled={checkingGw} onClick={() => void checkGateway()} data-gw-check>
                {checkingGw ? '检查中…' : '检查更新'}
              </Button>
            </Row>
            <Row title="官方网站" desc={withoutScheme(SITE_URL)}>
              <Button size="sm" variant="secondary" onClick={() => open(SITE_URL)}>
                打开
              </Button>
            </Row>
            <Row title="开源仓库" desc={withoutScheme(REPO_URL)}>
              <Button size="sm" variant="secondary" onClick={() => open(REPO_URL)}>
                打开
              </Button>
            </Row>
            <Row title="问题反馈" desc="提交 bug 或功能建议">
              <Button size="sm" variant="secondary" onClick={() => open(`${REPO_URL}/issues/new`)}>
                反馈
              </Button>
            </Row>
          </Section>
          <section>
            <h2 className="mb-2 text-[11px] font-semibold uppercase tracking-widest text-muted-foreground">联系我们</h2>
            <div
              className="flex flex-col items-center gap-4 rounded-lg border border-muted bg-card p-4 sm:flex-row sm:items-start"
              data-contact
            >
              <div className="flex-1">
                <span className="rounded bg-primary px-2 py-0.5 text-[11px] text-primary-foreground">来自创始人</span>
                <p className="mt-2 text-sm leading-relaxed">
                  嘿，我是 Tolva 的创始人。Tolva 还很早期，每一条反馈我都会亲自看。 如果你在使用中遇到任何问题、有想要的功能、或者只是想聊聊
                  AI， 欢迎扫码加我，我们一起把它变得更好。
                </p>
                <p className="mt-2 text-xs text-muted-foreground">{`— ${__TOLVA_FOUNDER_NAME__} · Tolva Founder`}</p>
              </div>
              <div className="flex flex-col items-center gap-1">
                <div className="flex h-32 w-32 items-center justify-center rounded-lg bg-white">
                  {qrFailed ? (
                    <span className="text-center text-[10px] leading-tight text-muted-foreground">
                      QR
                      <br />
                      placeholder
                    </span>
                  ) : (
                    <img src="contact-qr.png" alt="联系二维码" className="h-full w-full object-contain" onError={() => setQrFailed(true)} />
                  )}
                </div>
                <span className="text-xs text-muted-foreground">扫码加我微信</span>
              </div>
            </div>
          </section>
          <Section title="高级">
            <Row title="恢复默认设置" desc="重置主题、窗口尺寸、侧栏宽度等本地偏好（不影响模型 / 技能 / 任务）">
              <Button size="sm" variant="secondary" disabled={resetting} onClick={() => setConfirmReset(true)}>
                {resetting ? '重置中…' : '恢复默认'}
              </Button>
            </Row>
          </Section>
        </div>
      </div>
      {confirmReset && (
        <ConfirmDialog
          title="恢复默认设置"
          msg="将重置主题、窗口尺寸、侧栏宽度等本地偏好。此操作不影响你的模型、技能、任务和聊天记录。"
          confirmLabel="恢复默认"
          danger={false}
          onCancel={() => setConfirmReset(false)}
          onConfirm={() => {
            setConfirmReset(false);
            void reset();
          }}
        />
      )}
    </div>
  );
}

const cfgSet = () => useConfigStore.getState();

function Chip({ children }: { children: ReactNode }) {
  return (
    <span className="ml-2 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] text-primary" data-chip>
      {children}
    </span>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <h2 className="mb-2 text-[11px] font-semibold uppercase tracking-widest text-muted-foreground">{title}</h2>
      <div className="rounded-lg border border-muted bg-card [&>*+*]:border-t [&>*+*]:border-muted">{children}</div>
    </section>
  );
}

function Row({ title, desc, children }: { title: string; desc?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center gap-4 px-4 py-3" data-row={title}>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{title}</div>
        {desc && (
          <div className="mt-0.5 text-xs text-muted-foreground" data-row-desc>
            {desc}
          </div>
        )}
      </div>
      {children}
    </div>
  );
}
