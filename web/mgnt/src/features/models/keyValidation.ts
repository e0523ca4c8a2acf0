// The key check of the model form: each run replaces the one before it, so a slow answer
// to an old key can never overwrite the verdict on the current one.
import { errorText, type invoke } from '../../api/tolva';
import { endpointModels, isCustom, withoutProvider, type CatalogModel, type Provider } from './catalog';

export type ValidationState = 'idle' | 'validating' | 'ok' | 'error';

export interface ValidationPatch {
  state: ValidationState;
  message: string;
  offered?: CatalogModel[];
  clearSelection?: boolean;
  apiType?: 'openai' | 'anthropic';
  manual?: boolean;
  resolvedBase?: string;
}

export interface ValidationInput {
  provider: Provider;
  key: string;
  effectiveBaseUrl: string;
  customBaseUrl: string;
}

export interface ValidatorDeps {
  invoke: typeof invoke;
  preview: boolean;
  apply(patch: ValidationPatch): void;
}

export const DEBOUNCE_MS = 800;

export function createValidator(deps: ValidatorDeps) {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancel = () => {
    generation += 1;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  async function checkCatalogProvider(input: ValidationInput, current: () => boolean) {
    const { provider, key } = input;
    if (key.length < 16) return deps.apply({ state: 'error', message: 'Key 格式不正确' });
    if (deps.preview) return deps.apply({ state: 'ok', message: '' });
    try {
      await deps.invoke('validate_api_key', {
        apiType: provider.api === 'anthropic-messages' ? 'anthropic' : 'openai',
        baseUrl: input.effectiveBaseUrl,
        apiKey: key,
        model: provider.models[0] ? withoutProvider(provider.models[0].id) : 'test',
      });
      if (current()) deps.apply({ state: 'ok', message: '' });
    } catch (e) {
      if (current()) deps.apply({ state: 'error', message: errorText(e) });
    }
  }

  async function checkCustom(input: ValidationInput, current: () => boolean) {
    if (deps.preview) return deps.apply({ state: 'error', message: '无法连接端点' });
    const base = input.customBaseUrl.replace(/\/+$/, '');
    const key = input.key;
    let wantsKey = false;
    let failed = false;
    try {
      const r = (await deps.invoke('fetch_custom_models', { baseUrl: base, apiKey: key })) as { models?: unknown; baseUrl?: string } | null;
      if (!current()) return;
      const list = endpointModels(r?.models);
      if (list.length > 0) {
        const resolved = r?.baseUrl || base;
        return deps.apply({
          state: 'ok',
          message: r?.baseUrl && r.baseUrl !== base ? `端点已修正为 ${r.baseUrl}` : '',
          offered: list,
          clearSelection: true,
          apiType: 'openai',
          manual: false,
          resolvedBase: resolved,
        });
      }
    } catch (e) {
      if (!current()) return;
      failed = true;
      if (errorText(e).includes('需要 API Key')) wantsKey = true;
    }
    if (!key.trim()) {
      if (wantsKey) return deps.apply({ state: 'error', message: '该端点需要 API Key' });
      if (failed) return deps.apply({ state: 'error', message: '无法连接端点' });
      return deps.apply({ state: 'ok', message: '', resolvedBase: base, apiType: 'openai', offered: [], manual: true });
    }
    let last = '';
    for (const apiType of ['anthropic', 'openai'] as const) {
      try {
        await deps.invoke('validate_api_key', { apiType, baseUrl: base, apiKey: key, model: 'probe' });
        if (!current()) return;
        return deps.apply({ state: 'ok', message: '', resolvedBase: base, apiType, offered: [], manual: true });
      } catch (e) {
        if (!current()) return;
        last = errorText(e);
      }
    }
    deps.apply({ state: 'error', message: wantsKey ? 'API Key 无效或无权限' : `无法连接端点: ${last}` });
  }

  function run(input: ValidationInput) {
    cancel();
    const mine = generation;
    const current = () => mine === generation;
    const custom = isCustom(input.provider.id);
    if (custom ? !input.customBaseUrl : input.key.length < 8) {
      deps.apply({ state: 'idle', message: '', offered: [], clearSelection: true });
      return;
    }
    deps.apply({ state: 'validating', message: '' });
    timer = setTimeout(() => {
      timer = null;
      if (!current()) return;
      void (custom ? checkCustom(input, current) : checkCatalogProvider(input, current));
    }, DEBOUNCE_MS);
  }

  return { run, cancel };
}
