// Adding a model provider: provider and endpoint, the key (checked as it is typed), the
// models to use, and the save through add_model_provider.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, hasShell, invoke } from '../../api/tolva';
import { Button, Input, Textarea } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore } from '../../stores/gatewayStore';
import { useOperationStore } from '../../stores/operationStore';
import { useToastStore } from '../../stores/toastStore';
import {
  contextFigure, groupsOf, isConfigured, isCustom, loadCatalog, manualModels, openRouterModels, providerList, providerPart,
  searchModels, subscribeCatalog, withoutProvider, type CatalogModel, type ModelCatalog, type Provider,
} from './catalog';
import { createValidator, type ValidationPatch, type ValidationState } from './keyValidation';

export interface FormHandle { canSave: boolean; saving: boolean; saveStep: string; handleSave(): void }

export function ModelForm({ onSaved, onSavingChange, hideSaveButton = false, onHandleChange }: {
  onSaved?(): void; onSavingChange?(saving: boolean): void; hideSaveButton?: boolean; onHandleChange?(h: FormHandle): void;
}) {
  const models = useGatewayStore((s) => s.models);
  const [catalog, setCatalog] = useState<ModelCatalog | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [groupId, setGroupId] = useState('');
  const [providerId, setProviderId] = useState('');
  const [endpointId, setEndpointId] = useState<string | null>(null);
  const [apiKey, setApiKey] = useState('');
  const [keyFromStore, setKeyFromStore] = useState(false);
  const [showKey, setShowKey] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [vState, setVState] = useState<ValidationState>('idle');
  const [vMessage, setVMessage] = useState('');
  const [offered, setOffered] = useState<CatalogModel[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [customBase, setCustomBase] = useState('');
  const [resolvedBase, setResolvedBase] = useState('');
  const [apiType, setApiType] = useState<'openai' | 'anthropic'>('openai');
  const [manualText, setManualText] = useState('');
  const [manual, setManual] = useState(false);
  const [search, setSearch] = useState('');
  const [saving, setSaving] = useState(false);
  const [saveStep, setSaveStep] = useState('');
  const [saveError, setSaveError] = useState('');
  const storedKeyFetched = useRef(false);

  const load = () => {
    setLoading(true);
    setLoadError(null);
    loadCatalog().then((c) => setCatalog(c), (e) => setLoadError(errorText(e))).finally(() => setLoading(false));
  };
  useEffect(() => {
    load();
    return subscribeCatalog((c) => setCatalog(c));
  }, []);

  const providers = useMemo(() => providerList(catalog, models), [catalog, models]);
  const groups = useMemo(() => groupsOf(providers), [providers]);
  const provider = providers.find((p) => p.id === providerId) ?? null;
  const custom = provider ? isCustom(provider.id) : false;
  const configuredKeys = useMemo(() => models.map((m) => m.key), [models]);
  const endpoint = provider?.endpoints.find((e) => e.id === endpointId) ?? null;
  const effectiveBase = custom ? customBase : endpoint?.baseUrl ?? '';

  // The selection follows the configured primary model. A background refresh that hands
  // over an equal list must not reset a form being filled, so the key is compared.
  const selectionKey = JSON.stringify([providers.map((p) => p.id), groups.map((g) => g.id), configuredKeys, models.find((m) => m.is_default)?.key]);
  useEffect(() => {
    if (loading) return;
    const primary = models.find((m) => m.is_default);
    const part = primary ? providerPart(primary.key) : null;
    const p = part ? providers.find((x) => x.id === part) : undefined;
    if (p) {
      setGroupId(p.group ?? p.id);
      setProviderId(p.id);
    } else if (groups.length > 0) {
      setGroupId(groups[0].id);
      setProviderId(groups[0].variants[0].id);
    } else {
      setGroupId('custom');
      setProviderId('custom');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectionKey, loading]);

  const fillKey = (key: string | null | undefined) => {
    if (key) {
      setApiKey(key);
      setKeyFromStore(true);
      setShowKey(false);
    }
  };

  // A change of provider starts the form afresh.
  useEffect(() => {
    if (!provider) return;
    setApiKey(''); setKeyFromStore(false); setVState('idle'); setVMessage(''); setOffered([]); setSelected([]); setHelpOpen(false);
    setSaveError(''); setCustomBase(''); setResolvedBase(''); setSearch(''); setManualText(''); setManual(false); setApiType('openai');
    setEndpointId(provider.endpoints[0]?.id ?? null);
    if (provider.id.startsWith('custom-') && hasShell()) {
      invoke('read_gateway_config').then((doc) => {
        // The gateway's own document, passed through as it is.
        const cfg = doc as { models?: { providers?: Record<string, { baseUrl?: string; api?: string }> } } | null;
        const entry = cfg?.models?.providers?.[provider.id];
        if (entry?.baseUrl) setCustomBase(entry.baseUrl);
        if (entry?.api === 'anthropic-messages') setApiType('anthropic');
      }, () => {});
      invoke('get_provider_api_key', { provider: provider.id }).then((k) => fillKey(typeof k === 'string' ? k : null), () => {});
    }
    if (!storedKeyFetched.current && hasShell() && configuredKeys.some((k) => k.startsWith(`${provider.id}/`))) {
      storedKeyFetched.current = true;
      invoke('get_provider_api_key', { provider: provider.id }).then((k) => fillKey(typeof k === 'string' ? k : null), () => {});
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider?.id]);

  const validator = useMemo(() => createValidator({
    invoke,
    preview: !hasShell(),
    apply: (patch: ValidationPatch) => {
      setVState(patch.state);
      setVMessage(patch.message);
      if (patch.offered) setOffered(patch.offered);
      if (patch.clearSelection) setSelected([]);
      if (patch.apiType) setApiType(patch.apiType);
      if (patch.manual !== undefined) setManual(patch.manual);
      if (patch.resolvedBase !== undefined) setResolvedBase(patch.resolvedBase);
    },
  }), []);
  useEffect(() => () => validator.cancel(), [validator]);
  useEffect(() => {
    if (!provider) return;
    validator.run({ provider, key: apiKey, effectiveBaseUrl: effectiveBase, customBaseUrl: customBase });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [apiKey, effectiveBase, customBase, provider?.id]);

  // The catalogue's models once a key is good; OpenRouter's own list replaces them.
  useEffect(() => {
    if (vState !== 'ok' || !provider || custom) return undefined;
    setOffered(provider.models);
    setSelected(provider.models.filter((m) => m.recommended && !configuredKeys.includes(m.id)).map((m) => m.id));
    if (provider.id !== 'openrouter') return undefined;
    let alive = true;
    fetch(__TOLVA_OPENROUTER_MODELS_URL__).then((r) => (r.ok ? r.json() : Promise.reject(r.status))).then((j: { data?: unknown[] }) => {
      if (alive && Array.isArray(j?.data)) setOffered(openRouterModels(j.data));
    }).catch(() => {});
    return () => { alive = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vState, provider?.id]);

  useEffect(() => {
    if (!manual) return;
    const list = manualModels(manualText);
    setOffered(list);
    setSelected(list.map((m) => m.id));
  }, [manualText, manual]);

  const canSave = vState === 'ok' && selected.length > 0 && (!custom || Boolean(customBase)) && !saving;

  const save = async () => {
    if (!provider || !canSave) return;
    setSaving(true); setSaveError(''); setSaveStep('保存配置…'); onSavingChange?.(true);
    const ops = useOperationStore.getState();
    let overlay = false;
    try {
      if (hasShell()) {
        const base = custom ? (resolvedBase || customBase) : effectiveBase;
        await invoke('add_model_provider', {
          provider: provider.id, apiKey, models: selected, customBaseUrl: base || null, customModelId: null,
          customApiType: custom ? apiType : null,
        });
        const status = await invoke('check_gateway_status');
        if (!status?.running) {
          ops.startOp('正在启动网关…');
          overlay = true;
          setSaveStep('启动网关…');
          await useGatewayStore.getState().startGateway();
          ops.endOp();
          overlay = false;
        }
      }
      useToastStore.getState().showToast('模型配置成功');
      onSaved?.();
      setApiKey(''); setKeyFromStore(false); setVState('idle'); setVMessage(''); setSelected([]); setOffered([]); setCustomBase('');
      setResolvedBase(''); setManualText(''); setManual(false); setSaveError(''); setApiType('openai');
    } catch (e) {
      if (overlay) ops.endOp();
      setSaveError(errorText(e));
    } finally {
      setSaving(false); setSaveStep(''); onSavingChange?.(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    onHandleChange?.({ canSave, saving, saveStep, handleSave: () => void saveRef.current() });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [canSave, saving, saveStep]);

  if (loading) return <div className="p-6 text-sm text-muted-foreground">加载模型目录…</div>;
  // Without a catalogue the form still offers the custom entries, under the failure and
  // its retry, so a machine without the maker's API can add its own endpoint.
  const catalogError = loadError && !catalog ? (
    <div className="mb-3 flex flex-col items-center gap-2 rounded-md border border-destructive/40 p-4 text-sm" data-catalog-error>
      <div>模型目录加载失败</div><div className="text-muted-foreground">{loadError}</div>
      <Button size="sm" variant="secondary" onClick={load}>重试</Button>
    </div>
  ) : null;
  const group = groups.find((g) => g.id === groupId);
  const shownModels = offered.length > 10 ? searchModels(offered, search) : offered;

  return (
    <>
    {catalogError}
    <div className="flex gap-4" data-model-form>
      <div className="flex w-56 shrink-0 flex-col gap-1.5" data-provider-groups>
        {groups.map((g) => (
          <button key={g.id} type="button" data-group={g.id} aria-pressed={g.id === groupId}
            onClick={() => { setGroupId(g.id); setProviderId(g.variants[0].id); }}
            className={cn('flex items-center gap-2 rounded-md border px-2 py-2 text-left', g.id === groupId ? 'border-primary' : 'border-muted')}>
            {g.logoData || g.logoUrl ? <img src={g.logoData || g.logoUrl} alt="" className="h-7 w-7 rounded" />
              : <span className="flex h-7 w-7 items-center justify-center rounded text-xs font-bold text-white" style={{ background: g.icon?.color }}>{g.icon?.text || g.name.charAt(0)}</span>}
            <span className="min-w-0"><span className="block truncate text-sm font-semibold">{g.name}</span><span className="block truncate text-[11px] text-muted-foreground">{g.tagline}</span></span>
          </button>
        ))}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-3">
        {group && group.variants.length > 1 && (
          <div className="flex flex-wrap gap-1.5" data-variants>
            {group.variants.map((v) => (
              <button key={v.id} type="button" aria-pressed={v.id === providerId} onClick={() => setProviderId(v.id)}
                className={cn('rounded-full border px-3 py-1 text-xs', v.id === providerId ? 'border-primary text-primary' : 'border-muted')}>{v.groupLabel ?? v.name}</button>
            ))}
          </div>
        )}
        {group && group.variants.length > 1 && provider && provider.endpoints.length > 1 && <div className="h-px bg-muted" />}
        {provider && provider.endpoints.length > 1 && (
          <div className="flex flex-wrap gap-1.5" data-endpoints role="radiogroup">
            {provider.endpoints.map((e) => (
              <button key={e.id} type="button" role="radio" aria-checked={e.id === endpointId} onClick={() => setEndpointId(e.id)}
                className={cn('rounded-full border px-3 py-1 text-xs', e.id === endpointId ? 'border-primary text-primary' : 'border-muted')}>
                {e.region === 'cn' ? '🇨🇳 ' : e.region === 'global' ? '🌍 ' : ''}{e.label}
              </button>
            ))}
          </div>
        )}
        {custom && (
          <label className="flex flex-col gap-1 text-sm">API 端点
            <Input data-field="endpoint" value={customBase} placeholder="https://api.example.com/v1" onChange={(e) => setCustomBase(e.target.value)} />
          </label>
        )}
        {provider && (
          <div className="flex flex-col gap-1">
            <div className="flex items-center justify-between text-sm"><span>API Key</span>
              <button type="button" className="text-xs text-primary" onClick={() => setHelpOpen(!helpOpen)}>{helpOpen ? '收起' : '如何获取？'}</button>
            </div>
            {helpOpen && (
              <div className="rounded-md bg-muted p-2 text-xs" data-key-help>💡 {provider.auth.tip}{provider.auth.url && <> <code>{provider.auth.url}</code></>}</div>
            )}
            <div className="relative">
              <Input
                data-field="api-key" value={apiKey} placeholder={provider.auth.placeholder}
                type={showKey && !keyFromStore ? 'text' : 'password'} spellCheck={false} autoComplete="off" autoCorrect="off" autoCapitalize="off"
                className={cn('pr-24', vState === 'ok' && 'border-success', vState === 'error' && 'border-destructive')}
                onChange={(e) => {
                  if (keyFromStore) {
                    // A stored key is replaced, never edited, so it cannot be read back in clear.
                    setKeyFromStore(false);
                    setApiKey((e.nativeEvent as InputEvent).data ?? '');
                    return;
                  }
                  setApiKey(e.target.value);
                }}
              />
              <span className="absolute right-2 top-1/2 flex -translate-y-1/2 items-center gap-2 text-xs">
                <span data-key-state={vState}>{vState === 'validating' ? <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" /> : vState === 'ok' ? '✓' : vState === 'error' ? '✗' : ''}</span>
                {!keyFromStore && <button type="button" className="text-primary" onClick={() => setShowKey(!showKey)}>{showKey ? '隐藏' : '显示'}</button>}
              </span>
            </div>
            {vMessage && <div className={cn('text-xs', vState === 'error' ? 'text-destructive' : 'text-muted-foreground')} data-key-message>{vMessage}</div>}
          </div>
        )}
        {custom && manual && vState === 'ok' && (
          <div className="flex flex-col gap-1 text-sm" data-manual>
            <span>模型 ID（手动输入）</span>
            <Textarea rows={2} data-field="manual-ids" value={manualText} placeholder={apiType === 'anthropic' ? 'claude-sonnet-4-5, claude-haiku-4-5' : 'gpt-4o, gpt-4o-mini'} onChange={(e) => setManualText(e.target.value)} />
            <span className="text-xs text-muted-foreground">检测到 {apiType === 'anthropic' ? 'Anthropic' : 'OpenAI'} 兼容端点，但无 /models 路由，请手动填写要使用的模型 ID（多个用逗号分隔）</span>
          </div>
        )}
        {vState === 'ok' && provider && (
          <div className="flex flex-col gap-1" data-model-choice>
            <div className="flex items-center justify-between text-sm"><span>选择模型</span><span className="text-xs text-muted-foreground">{shownModels.length}/{offered.length}</span></div>
            {offered.length > 10 && <Input placeholder="搜索模型名称或 ID…" value={search} onChange={(e) => setSearch(e.target.value)} />}
            <div className="flex max-h-72 flex-col overflow-auto">
              {shownModels.map((m) => {
                const done = isConfigured(provider.id, m.id, configuredKeys);
                const on = selected.includes(m.id);
                return (
                  <label key={m.id} data-model-option={m.id} className={cn('flex items-start gap-2 py-1.5', done && 'pointer-events-none opacity-40')}>
                    <input type="checkbox" checked={on} disabled={done}
                      onChange={() => setSelected((s) => (on ? s.filter((x) => x !== m.id) : [...s, m.id]))} />
                    <span className="min-w-0">
                      <span className="flex flex-wrap items-center gap-1 text-sm">{m.name}
                        {m.reasoning && <Tag>推理</Tag>}{m.tags?.includes('free') && <Tag>免费</Tag>}{m.tags?.includes('coding') && <Tag>编程</Tag>}{done && <Tag>已配置</Tag>}
                      </span>
                      <span className="block text-[11px] text-muted-foreground">
                        {[m.contextWindow > 0 ? `${contextFigure(m.contextWindow)} 上下文` : null, m.input?.includes('image') ? '文本+图片' : '文本',
                          m.cost && m.cost.input > 0 ? `$${m.cost.input}/${m.cost.output} per Mtok` : null].filter(Boolean).join(' · ')}
                      </span>
                    </span>
                  </label>
                );
              })}
            </div>
            {selected.length > 0 && <div className="text-xs text-muted-foreground" data-selection-summary>已选 {selected.length} 个，首选模型: {withoutProvider(selected[0])}</div>}
          </div>
        )}
        {saveError && <div className="text-sm text-destructive" data-save-error>⚠ {saveError}</div>}
        {!hideSaveButton && <Button disabled={!canSave} onClick={() => void save()}>{saving ? saveStep || '保存中…' : '保存'}</Button>}
      </div>
    </div>
    </>
  );
}

function Tag({ children }: { children: React.ReactNode }) {
  return <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">{children}</span>;
}

export type { Provider };
