// The skills page: what the gateway has installed, and the maker's marketplace to add more.
import { useEffect, useRef, useState } from 'react';
import { errorText, hasShell, invoke, makeChannel, NOT_READY } from '../../api/tolva';
import { PuzzleIcon, RefreshIcon } from '../../components/icons';
import { PageHeader } from '../../components/PageHeader';
import { Spinner } from '../../components/Spinner';
import { Button, Card, ConfirmDialog, Input, Select } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { cleanTerminalLine } from '../../features/channels';
import {
  CLAWHUB_SITE,
  CLAWHUB_TOKEN_PREFIX,
  isInstalled,
  isValidSkillId,
  matchesFilter,
  pageRange,
  paginationItems,
  skillDirName,
  sourceTag,
  type InstalledSkill,
  type MarketSkill,
} from './skillLogic';
import { useSkillsStore, type MarketSort } from './skillsStore';

const SEARCH_DELAY_MS = 350;

interface InstallPanel {
  slug: string;
  lines: string[];
  status: 'running' | 'success' | 'error';
}

function SkillInstallPanel({ panel, onClose }: { panel: InstallPanel; onClose(): void }) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.scrollTo({ top: body.current.scrollHeight });
  }, [panel.lines]);
  const dot = panel.status === 'running' ? 'animate-pulse bg-warning' : panel.status === 'success' ? 'bg-success' : 'bg-destructive';
  return (
    <div
      className="fixed bottom-4 left-1/2 z-40 flex w-[calc(100%-2rem)] max-w-[680px] -translate-x-1/2 flex-col overflow-hidden rounded-lg border border-border bg-card shadow-xl"
      style={{ maxHeight: '60vh' }}
      data-skill-install={panel.slug}
      data-status={panel.status}
    >
      <div className="flex items-center gap-2 px-3 py-2 text-sm">
        <span className={cn('h-2 w-2 rounded-full', dot)} />
        <span className="flex-1 font-semibold">安装 {panel.slug}</span>
        {panel.status !== 'running' ? (
          <Button size="sm" variant="ghost" onClick={onClose}>
            关闭
          </Button>
        ) : null}
      </div>
      <div
        ref={body}
        className="min-h-0 flex-1 overflow-auto p-3 text-xs"
        style={{ background: '#0d1117', color: '#c9d1d9', fontFamily: 'ui-monospace, monospace' }}
        data-skill-log
      >
        {panel.lines.map((l, i) => (
          <div key={i} style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
            {l}
          </div>
        ))}
        {panel.status === 'running' ? <span className="animate-pulse">█</span> : null}
      </div>
    </div>
  );
}

function InstalledSkillRow({ skill, busy, onUninstall }: { skill: InstalledSkill; busy: boolean; onUninstall(): void }) {
  return (
    <Card className="flex items-start gap-3 p-3" data-installed-skill={skillDirName(skill)}>
      {skill.emoji ? (
        <span className="text-xl">{skill.emoji}</span>
      ) : (
        <PuzzleIcon width={22} height={22} className="shrink-0 text-primary" />
      )}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5 text-sm font-semibold">
          {skill.name}
          <span className="rounded bg-muted px-1.5 text-[10px] font-normal text-muted-foreground" data-source-tag>
            {sourceTag(skill)}
          </span>
          {!skill.eligible ? (
            <span className="rounded bg-warning-container px-1.5 text-[10px] font-normal text-warning-foreground">依赖缺失</span>
          ) : null}
          {skill.disabled ? <span className="rounded bg-muted px-1.5 text-[10px] font-normal text-muted-foreground">已禁用</span> : null}
        </div>
        {skill.description ? <div className="mt-0.5 text-xs text-muted-foreground">{skill.description}</div> : null}
      </div>
      {!skill.bundled ? (
        <Button size="sm" variant="secondary" title="卸载" disabled={busy} onClick={onUninstall} data-uninstall>
          {busy ? '处理中…' : '卸载'}
        </Button>
      ) : null}
    </Card>
  );
}

function MarketSkillCard({
  skill,
  installed,
  installing,
  onInstall,
}: {
  skill: MarketSkill;
  installed: boolean;
  installing: boolean;
  onInstall(): void;
}) {
  const [broken, setBroken] = useState(false);
  return (
    <Card className="flex flex-col gap-2 p-3" data-market-skill={skill.skillId}>
      <div className="flex items-center gap-2">
        {skill.iconUrl && !broken ? (
          <img src={skill.iconUrl} alt="" className="h-8 w-8 rounded" onError={() => setBroken(true)} />
        ) : (
          <PuzzleIcon width={28} height={28} className="shrink-0 text-primary" />
        )}
        <div className="min-w-0">
          <div className="truncate text-sm font-semibold">{skill.name || skill.skillId}</div>
          <div className="truncate text-xs text-muted-foreground">
            {skill.author ? `${skill.author} · ` : ''}v{skill.version ?? ''}
          </div>
        </div>
      </div>
      <p className="line-clamp-2 text-xs text-muted-foreground">{skill.descriptionZh || skill.description || '（无描述）'}</p>
      <div className="mt-auto flex items-center justify-between">
        <span className="text-xs text-muted-foreground">⬇ {(skill.installCount ?? 0).toLocaleString('en-US')}</span>
        {installed ? (
          <Button size="sm" variant="secondary" disabled>
            已安装
          </Button>
        ) : installing ? (
          <Button size="sm" disabled>
            安装中…
          </Button>
        ) : (
          <Button size="sm" onClick={onInstall} data-install>
            安装
          </Button>
        )}
      </div>
    </Card>
  );
}

export function SkillsPage() {
  const wsState = useGatewayStore((s) => s.wsState);
  const st = useSkillsStore();
  const [tab, setTab] = useState<'installed' | 'marketplace'>('installed');
  const [filter, setFilter] = useState('');
  const [tokenOpen, setTokenOpen] = useState(false);
  const [tokenInput, setTokenInput] = useState('');
  const [panel, setPanel] = useState<InstallPanel | null>(null);
  const [installing, setInstalling] = useState<Set<string>>(new Set());
  const [uninstalling, setUninstalling] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<{ slug: string; label: string } | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (searchTimer.current) clearTimeout(searchTimer.current);
    };
  }, []);

  useEffect(() => {
    const s = useSkillsStore.getState();
    void s.loadToken();
    void s.loadCategories();
    void s.fetchMarket();
    if (wsState === 'connected') void s.refreshInstalled();
  }, [wsState]);

  const connected = wsState === 'connected';
  const shown = st.installed.filter((s) => matchesFilter(s, filter));
  const { pages, from, to } = pageRange(st.marketTotal, st.page, st.pageSize, st.market.length);
  const toggleIn = (set: (f: (s: Set<string>) => Set<string>) => void, key: string, on: boolean) =>
    set((s) => {
      const n = new Set(s);
      if (on) n.add(key);
      else n.delete(key);
      return n;
    });

  const onSearch = (text: string) => {
    useSkillsStore.setState({ searchKeyword: text, page: 1 });
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => void useSkillsStore.getState().fetchMarket(), SEARCH_DELAY_MS);
  };
  const setAndFetch = (patch: Partial<{ category: string | null; sort: MarketSort; page: number }>) => {
    if (searchTimer.current) clearTimeout(searchTimer.current);
    useSkillsStore.setState(patch);
    void useSkillsStore.getState().fetchMarket();
  };

  async function install(skillId: string) {
    if (!hasShell()) return;
    if (!isValidSkillId(skillId)) {
      toast(`安装失败：无效的技能 ID: ${String(skillId)}`, 'error');
      return;
    }
    toggleIn(setInstalling, skillId, true);
    setPanel({ slug: skillId, lines: [], status: 'running' });
    const onEvent = makeChannel((m) => {
      const msg = m as { line?: unknown; done?: unknown; status?: unknown } | null;
      if (!mounted.current) return;
      setPanel((p) => {
        if (!p || p.slug !== skillId) return p;
        const lines = typeof msg?.line === 'string' ? [...p.lines, cleanTerminalLine(msg.line)] : p.lines;
        const status = msg?.done === true ? (msg.status === 'success' ? 'success' : 'error') : p.status;
        return { ...p, lines, status };
      });
    });
    try {
      if (!onEvent) throw NOT_READY;
      await invoke('install_clawhub_skill', { slug: skillId, onEvent });
      toast('技能安装成功');
      void useSkillsStore.getState().refreshInstalled();
    } catch (error) {
      toast(`安装失败：${errorText(error)}`, 'error');
      // A failure before any done message still must not look like it is running.
      if (mounted.current) setPanel((p) => (p && p.slug === skillId && p.status === 'running' ? { ...p, status: 'error' } : p));
    } finally {
      if (mounted.current) toggleIn(setInstalling, skillId, false);
    }
  }

  async function uninstall(slug: string) {
    setPending(null);
    toggleIn(setUninstalling, slug, true);
    try {
      await invoke('uninstall_skill', { slug });
      toast('技能已卸载');
      void useSkillsStore.getState().refreshInstalled();
    } catch (error) {
      toast(`卸载失败：${errorText(error)}`, 'error');
    } finally {
      if (mounted.current) toggleIn(setUninstalling, slug, false);
    }
  }

  async function saveToken() {
    const typed = tokenInput;
    try {
      await invoke('set_clawhub_token', { token: typed });
      const trimmed = typed.trim();
      useSkillsStore.setState({ clawhubToken: trimmed || null });
      toast(trimmed ? 'Token 已保存' : 'Token 已清除');
      setTokenOpen(false);
      setTokenInput('');
    } catch (error) {
      toast(`保存失败：${errorText(error)}`, 'error');
    }
  }

  async function refreshAll() {
    setRefreshing(true);
    const s = useSkillsStore.getState();
    await Promise.allSettled([s.refreshInstalled(), s.fetchMarket()]);
    setTimeout(() => {
      if (mounted.current) setRefreshing(false);
    }, 400);
  }

  const hubHost = new URL(CLAWHUB_SITE).host;
  let installedBody;
  if (!connected) installedBody = <p data-installed-note>网关未连接，无法读取已安装技能</p>;
  else if (st.installedLoading && st.installed.length === 0) installedBody = <p data-installed-note>加载中…</p>;
  else if (st.installedError)
    installedBody = (
      <p className="text-destructive" data-installed-note>
        {st.installedError}
      </p>
    );
  else if (st.installed.length === 0) {
    installedBody = (
      <p data-installed-note>
        还没有安装任何技能，去{' '}
        <button type="button" className="text-primary underline" onClick={() => setTab('marketplace')}>
          广场
        </button>{' '}
        挑一个吧
      </p>
    );
  } else if (shown.length === 0) installedBody = <p data-installed-note>没有匹配的技能</p>;
  else {
    installedBody = shown.map((s) => {
      const dir = skillDirName(s);
      return (
        <InstalledSkillRow key={dir} skill={s} busy={uninstalling.has(dir)} onUninstall={() => setPending({ slug: dir, label: s.name })} />
      );
    });
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-skills-page>
      <PageHeader>技能管理</PageHeader>
      <div className="flex shrink-0 items-center justify-between gap-2 px-5 pb-2">
        <div className="flex gap-4 text-sm">
          {(
            [
              ['installed', `已装${st.installed.length > 0 ? ` ${st.installed.length}` : ''}`],
              ['marketplace', '广场'],
            ] as const
          ).map(([t, label]) => (
            <button
              key={t}
              type="button"
              data-tab={t}
              aria-selected={tab === t}
              onClick={() => setTab(t)}
              className={cn('pb-1', tab === t ? 'border-b-2 border-primary font-semibold' : 'text-muted-foreground')}
            >
              {label}
            </button>
          ))}
        </div>
        <span className="flex gap-2">
          <Button size="sm" variant="secondary" title="设置 ClawHub Token" onClick={() => setTokenOpen((o) => !o)} data-token-toggle>
            {st.clawhubToken ? 'Token 已配置' : '配置 Token'}
          </Button>
          <Button size="sm" variant="ghost" title="刷新" disabled={refreshing} onClick={() => void refreshAll()} data-refresh>
            <RefreshIcon className={cn(refreshing && 'animate-spin')} />
          </Button>
        </span>
      </div>
      {tokenOpen ? (
        <Card className="mx-5 mb-3 space-y-2 p-3 text-sm" data-token-panel>
          <div>
            ClawHub Token（前往{' '}
            <button
              type="button"
              className="text-primary underline"
              onClick={() => invoke('open_url', { url: CLAWHUB_SITE }).catch(() => {})}
            >
              {hubHost}
            </button>{' '}
            登录后获取，格式 {CLAWHUB_TOKEN_PREFIX}...）
          </div>
          <div className="flex gap-2">
            <Input
              type="password"
              autoComplete="off"
              className="min-w-0 flex-1"
              value={tokenInput}
              onChange={(e) => setTokenInput(e.target.value)}
              data-token-input
              placeholder={st.clawhubToken ? '已配置（粘贴新值覆盖，留空清除）' : `${CLAWHUB_TOKEN_PREFIX}...`}
            />
            <Button size="sm" className="shrink-0 whitespace-nowrap" onClick={() => void saveToken()} data-token-save>
              保存
            </Button>
            <Button
              size="sm"
              variant="secondary"
              className="shrink-0 whitespace-nowrap"
              onClick={() => {
                setTokenOpen(false);
                setTokenInput('');
              }}
            >
              取消
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">Token 用于提高 ClawHub 搜索/安装的频率限制。不配置也能用，但容易被限流。</p>
        </Card>
      ) : null}
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-24">
        {tab === 'installed' ? (
          <div className="space-y-2" data-installed-list>
            <div className="relative">
              <Input value={filter} onChange={(e) => setFilter(e.target.value)} placeholder="过滤已安装技能..." data-filter />
              {filter ? (
                <button type="button" title="清除" className="absolute right-2 top-2 text-muted-foreground" onClick={() => setFilter('')}>
                  ×
                </button>
              ) : null}
            </div>
            <div className="space-y-2 text-sm text-muted-foreground">{installedBody}</div>
          </div>
        ) : (
          <div className="space-y-3" data-market>
            <div className="flex items-center gap-2">
              <div className="relative flex-1">
                <Input
                  value={st.searchKeyword}
                  onChange={(e) => onSearch(e.target.value)}
                  placeholder="搜索技能（中英文皆可）..."
                  data-search
                />
                {st.marketLoading ? <Spinner className="absolute right-2 top-2.5 h-3.5 w-3.5" data-market-loading /> : null}
              </div>
              <div className="w-28" data-sort>
                <Select
                  value={st.sort}
                  onValueChange={(v) => setAndFetch({ sort: v as MarketSort, page: 1 })}
                  options={[
                    { value: 'popular', label: '最热门' },
                    { value: 'latest', label: '最新' },
                    { value: 'recommended', label: '推荐' },
                  ]}
                />
              </div>
            </div>
            {st.categories.length > 0 ? (
              <div className="flex flex-wrap gap-1.5" data-categories>
                {[{ id: null as string | null, name: '全部' }, ...st.categories].map((c) => (
                  <button
                    key={c.id ?? ''}
                    type="button"
                    aria-pressed={st.category === c.id}
                    onClick={() => setAndFetch({ category: c.id, page: 1 })}
                    className={cn(
                      'rounded-full px-2.5 py-0.5 text-xs',
                      st.category === c.id ? 'bg-primary text-primary-foreground' : 'bg-muted text-muted-foreground',
                    )}
                  >
                    {c.name}
                  </button>
                ))}
              </div>
            ) : null}
            {st.market.length > 0 ? (
              <div className="flex justify-between text-xs text-muted-foreground" data-market-range>
                <span>
                  共 {st.marketTotal} 个 · 第 {from}–{to}
                </span>
                <span>
                  第 {st.page} / {pages} 页
                </span>
              </div>
            ) : null}
            {st.marketError ? (
              <p className="text-sm text-destructive" data-market-error>
                {st.marketError}
              </p>
            ) : null}
            {st.market.length === 0 && !st.marketLoading ? (
              <p className="text-sm text-muted-foreground" data-market-empty>
                {st.searchKeyword.trim() || st.category ? '没有匹配的技能' : '暂无技能数据'}
              </p>
            ) : null}
            <div className="grid grid-cols-2 gap-3 lg:grid-cols-3">
              {st.market.map((m) => (
                <MarketSkillCard
                  key={m.skillId}
                  skill={m}
                  installed={isInstalled(String(m.skillId ?? ''), st.installed)}
                  installing={installing.has(m.skillId)}
                  onInstall={() => void install(m.skillId)}
                />
              ))}
            </div>
            {st.market.length > 0 && pages > 1 ? (
              <div className="flex justify-center gap-1" data-pager>
                <Button
                  size="sm"
                  variant="ghost"
                  title="上一页"
                  disabled={st.marketLoading || st.page <= 1}
                  onClick={() => setAndFetch({ page: st.page - 1 })}
                >
                  ‹
                </Button>
                {paginationItems(st.page, pages).map((p, i) =>
                  p === '…' ? (
                    <span key={`gap${i}`} className="px-1 text-muted-foreground">
                      …
                    </span>
                  ) : (
                    <Button
                      key={p}
                      size="sm"
                      variant={p === st.page ? 'default' : 'ghost'}
                      disabled={st.marketLoading}
                      onClick={() => setAndFetch({ page: p })}
                      data-page={p}
                    >
                      {p}
                    </Button>
                  ),
                )}
                <Button
                  size="sm"
                  variant="ghost"
                  title="下一页"
                  disabled={st.marketLoading || st.page >= pages}
                  onClick={() => setAndFetch({ page: st.page + 1 })}
                >
                  ›
                </Button>
              </div>
            ) : null}
          </div>
        )}
      </div>
      {panel ? <SkillInstallPanel panel={panel} onClose={() => setPanel(null)} /> : null}
      {pending ? (
        <ConfirmDialog
          title="卸载技能"
          confirmLabel="卸载"
          msg={`确定卸载技能 "${pending.label}" 吗？卸载后该技能在所有 agent 中不再生效。`}
          onCancel={() => setPending(null)}
          onConfirm={() => void uninstall(pending.slug)}
        />
      ) : null}
    </div>
  );
}
