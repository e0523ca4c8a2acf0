// Adding a model provider: provider and endpoint, the key (checked as it is typed), the
// models to use, and the save through add_model_provider.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, hasShell, invoke } from '../../api/tolva';
import { Button, Input } from '../../components/ui';
import { useGatewayStore } from '../../stores/gatewayStore';
import { useOperationStore } from '../../stores/operationStore';
import { toast } from '../../stores/toastStore';
import { groupsOf, isCustom, manualModels, openRouterModels, providerList, type CatalogModel, type Provider } from './catalog';
import { KeyField } from './KeyField';
import { createValidator, type ValidationPatch, type ValidationState } from './keyValidation';
import { ManualModelIds, ModelChoice } from './ModelChoice';
import { ProviderGroups, ProviderVariants } from './ProviderPicker';
import { useCatalog } from './useCatalog';
import { useProviderSelection } from './useProviderSelection';

export interface FormHandle {
  canSave: boolean;
  saving: boolean;
  saveStep: string;
  handleSave(): void;
}

export function ModelForm({
  onSaved,
  onSavingChange,
  hideSaveButton = false,
  onHandleChange,
}: {
  onSaved?(): void;
  onSavingChange?(saving: boolean): void;
  hideSaveButton?: boolean;
  onHandleChange?(h: FormHandle): void;
}) {
  const models = useGatewayStore((s) => s.models);
  const { catalog, loading, loadError, load } = useCatalog();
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
  // What the fields hold now, for answers that come back after the user went on typing.
  const customBaseRef = useRef('');
  customBaseRef.current = customBase;
  const apiKeyRef = useRef('');
  apiKeyRef.current = apiKey;

  const providers = useMemo(() => providerList(catalog, models), [catalog, models]);
  const groups = useMemo(() => groupsOf(providers), [providers]);
  const configuredKeys = useMemo(() => models.map((m) => m.key), [models]);
  const { groupId, providerId, pickGroup, pickVariant } = useProviderSelection(providers, groups, models, configuredKeys, loading);
  const provider = providers.find((p) => p.id === providerId) ?? null;
  const custom = provider ? isCustom(provider.id) : false;
  const endpoint = provider?.endpoints.find((e) => e.id === endpointId) ?? null;
  const effectiveBase = custom ? customBase : (endpoint?.baseUrl ?? '');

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
    setApiKey('');
    setKeyFromStore(false);
    setVState('idle');
    setVMessage('');
    setOffered([]);
    setSelected([]);
    setHelpOpen(false);
    setSaveError('');
    setCustomBase('');
    setResolvedBase('');
    setSearch('');
    setManualText('');
    setManual(false);
    setApiType('openai');
    setEndpointId(provider.endpoints[0]?.id ?? null);
    // The stored values arrive seconds later: they fill only the fields of this provider
    // that are still empty, never what the user typed meanwhile or another provider's form.
    let current = true;
    const fillKeyIfEmpty = (key: string | null | undefined) => {
      if (current && !apiKeyRef.current) fillKey(key);
    };
    if (provider.id.startsWith('custom-') && hasShell()) {
      invoke('read_gateway_config').then(
        (doc) => {
          // The gateway's own document, passed through as it is.
          const cfg = doc as { models?: { providers?: Record<string, { baseUrl?: string; api?: string }> } } | null;
          const entry = cfg?.models?.providers?.[provider.id];
          if (!current || customBaseRef.current) return;
          if (entry?.baseUrl) setCustomBase(entry.baseUrl);
          if (entry?.api === 'anthropic-messages') setApiType('anthropic');
        },
        () => {},
      );
      invoke('get_provider_api_key', { provider: provider.id }).then(
        (k) => fillKeyIfEmpty(typeof k === 'string' ? k : null),
        () => {},
      );
    }
    if (!storedKeyFetched.current && hasShell() && configuredKeys.some((k) => k.startsWith(`${provider.id}/`))) {
      storedKeyFetched.current = true;
      invoke('get_provider_api_key', { provider: provider.id }).then(
        (k) => fillKeyIfEmpty(typeof k === 'string' ? k : null),
        () => {},
      );
    }
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider?.id]);

  const validator = useMemo(
    () =>
      createValidator({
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
      }),
    [],
  );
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
    fetch(__TOLVA_OPENROUTER_MODELS_URL__)
      .then((r) => (r.ok ? r.json() : Promise.reject(r.status)))
      .then((j: { data?: unknown[] }) => {
        if (alive && Array.isArray(j?.data)) setOffered(openRouterModels(j.data));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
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
    setSaving(true);
    setSaveError('');
    setSaveStep('保存配置…');
    onSavingChange?.(true);
    const ops = useOperationStore.getState();
    let overlay = false;
    try {
      if (hasShell()) {
        const base = custom ? resolvedBase || customBase : effectiveBase;
        await invoke('add_model_provider', {
          provider: provider.id,
          apiKey,
          models: selected,
          customBaseUrl: base || null,
          customModelId: null,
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
      toast('模型配置成功');
      onSaved?.();
      setApiKey('');
      setKeyFromStore(false);
      setVState('idle');
      setVMessage('');
      setSelected([]);
      setOffered([]);
      setCustomBase('');
      setResolvedBase('');
      setManualText('');
      setManual(false);
      setSaveError('');
      setApiType('openai');
    } catch (e) {
      if (overlay) ops.endOp();
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
      setSaveStep('');
      onSavingChange?.(false);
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
  const catalogError =
    loadError && !catalog ? (
      <div className="mb-3 flex flex-col items-center gap-2 rounded-md border border-destructive/40 p-4 text-sm" data-catalog-error>
        <div>模型目录加载失败</div>
        <div className="text-muted-foreground">{loadError}</div>
        <Button size="sm" variant="secondary" onClick={load}>
          重试
        </Button>
      </div>
    ) : null;
  const group = groups.find((g) => g.id === groupId);

  return (
    <>
      {catalogError}
      <div className="flex gap-4" data-model-form>
        <ProviderGroups groups={groups} groupId={groupId} onPick={pickGroup} />
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <ProviderVariants
            group={group}
            provider={provider}
            providerId={providerId}
            endpointId={endpointId}
            onPickVariant={pickVariant}
            onPickEndpoint={setEndpointId}
          />
          {custom && (
            <label className="flex flex-col gap-1 text-sm">
              API 端点
              <Input
                data-field="endpoint"
                value={customBase}
                placeholder="https://api.example.com/v1"
                onChange={(e) => setCustomBase(e.target.value)}
              />
            </label>
          )}
          {provider && (
            <KeyField
              provider={provider}
              apiKey={apiKey}
              keyFromStore={keyFromStore}
              showKey={showKey}
              helpOpen={helpOpen}
              vState={vState}
              vMessage={vMessage}
              onKey={setApiKey}
              onReplaceStored={(typed) => {
                setKeyFromStore(false);
                setApiKey(typed);
              }}
              onToggleShow={() => setShowKey(!showKey)}
              onToggleHelp={() => setHelpOpen(!helpOpen)}
            />
          )}
          {custom && manual && vState === 'ok' && <ManualModelIds apiType={apiType} text={manualText} onText={setManualText} />}
          {vState === 'ok' && provider && (
            <ModelChoice
              providerId={provider.id}
              offered={offered}
              selected={selected}
              configuredKeys={configuredKeys}
              onToggle={(id, on) => setSelected((s) => (on ? s.filter((x) => x !== id) : [...s, id]))}
              search={search}
              onSearch={setSearch}
            />
          )}
          {saveError && (
            <div className="text-sm text-destructive" data-save-error>
              ⚠ {saveError}
            </div>
          )}
          {!hideSaveButton && (
            <Button disabled={!canSave} onClick={() => void save()}>
              {saving ? saveStep || '保存中…' : '保存'}
            </Button>
          )}
        </div>
      </div>
    </>
  );
}

export type { Provider };
