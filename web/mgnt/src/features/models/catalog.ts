// The maker's model catalogue (cached in local storage), the provider groups and the
// provider list the form offers, and the model lists derived from other sources.
import { makerApiUrl, makerFetch } from '../../api/maker';
import type { ModelEntry } from '../../stores/gatewayStore';

export interface CatalogModel {
  id: string;
  name: string;
  reasoning: boolean;
  input: string[];
  contextWindow: number;
  maxTokens: number;
  recommended: boolean;
  cost?: { input: number; output: number; cacheRead: number; cacheWrite: number; unit: string };
  tags?: string[];
}
export interface Endpoint {
  id: string;
  label: string;
  region: string;
  baseUrl: string;
}
export interface Provider {
  id: string;
  name: string;
  group?: string;
  groupLabel?: string;
  tagline: string;
  icon: { type: 'abbr'; text: string; color: string };
  logoUrl?: string;
  logoData?: string;
  api: 'openai-completions' | 'anthropic-messages';
  auth: { type: 'api_key'; envVars: string[]; placeholder: string; tip: string; url: string };
  endpoints: Endpoint[];
  models: CatalogModel[];
  sort?: number;
}
export interface ModelCatalog {
  version: string;
  providers: Provider[];
}
export interface ProviderGroup {
  id: string;
  name: string;
  tagline: string;
  icon: Provider['icon'];
  logoUrl?: string;
  logoData?: string;
  variants: Provider[];
}

export const CACHE_KEY = 'tolva:model-catalog';
export const CACHE_VERSION_KEY = 'tolva:model-catalog-version';

const CUSTOM_AUTH: Provider['auth'] = {
  type: 'api_key',
  envVars: [],
  placeholder: 'sk-...',
  tip: '填入 API Key 并配置端点地址，支持 OpenAI 和 Anthropic 兼容格式',
  url: '',
};
export const BUILTIN_CUSTOM: Provider = {
  id: 'custom',
  name: '自定义',
  tagline: 'OpenAI / Anthropic 兼容端点',
  icon: { type: 'abbr', text: '…', color: '#6b7280' },
  api: 'openai-completions',
  auth: CUSTOM_AUTH,
  endpoints: [],
  models: [],
  sort: 0,
};

export const isCustom = (id: string) => id === 'custom' || id.startsWith('custom-');
export const providerPart = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : key);
export const withoutProvider = (id: string) => (id.includes('/') ? id.slice(id.indexOf('/') + 1) : id);

export function usable(doc: unknown): doc is ModelCatalog {
  const d = doc as ModelCatalog | null;
  return Boolean(d && typeof d.version === 'string' && d.version && Array.isArray(d.providers) && d.providers.length > 0);
}

export const catalogUrl = () => __TOLVA_CATALOG_URL__ || makerApiUrl('/api/v1/models/catalog');

let memory: ModelCatalog | null = null;
const subscribers = new Set<(c: ModelCatalog) => void>();

export function subscribeCatalog(fn: (c: ModelCatalog) => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

function store(doc: ModelCatalog) {
  memory = doc;
  try {
    localStorage.setItem(CACHE_KEY, JSON.stringify(doc));
    localStorage.setItem(CACHE_VERSION_KEY, doc.version);
  } catch {
    /* storage full or off */
  }
}

async function fetchCatalog(): Promise<ModelCatalog> {
  const res = await makerFetch(catalogUrl());
  if (!res.ok) throw new Error(`Catalog API error: ${res.status}`);
  return (await res.json()) as ModelCatalog;
}

export async function loadCatalog(): Promise<ModelCatalog> {
  if (memory) return memory;
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(CACHE_KEY);
  } catch {
    /* storage off */
  }
  if (raw !== null) {
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(raw);
    } catch {
      /* removed below */
    }
    if (usable(parsed)) {
      memory = parsed;
      fetchCatalog()
        .then((doc) => {
          store(doc);
          for (const fn of subscribers) fn(doc);
        })
        .catch(() => {});
      return parsed;
    }
    try {
      localStorage.removeItem(CACHE_KEY);
      localStorage.removeItem(CACHE_VERSION_KEY);
    } catch {
      /* storage off */
    }
  }
  const doc = await fetchCatalog();
  store(doc);
  return doc;
}

// For tests: forget the document held in memory.
export function resetCatalogMemory() {
  memory = null;
}

const cleanName = (name: string) => name.replace(/\s*(标准|Coding.*)/i, '');

export function groupsOf(providers: Provider[]): ProviderGroup[] {
  const groups: ProviderGroup[] = [];
  const byId = new Map<string, ProviderGroup>();
  for (const p of providers) {
    const gid = p.group ?? p.id;
    let g = byId.get(gid);
    if (!g) {
      g = { id: gid, name: cleanName(p.name), tagline: p.tagline, icon: p.icon, logoUrl: p.logoUrl, logoData: p.logoData, variants: [] };
      byId.set(gid, g);
      groups.push(g);
    }
    g.variants.push(p);
  }
  const weight = (g: ProviderGroup) => Math.max(...g.variants.map((v) => v.sort ?? -1));
  return groups
    .map((g, i) => ({ g, i }))
    .sort((a, b) => weight(b.g) - weight(a.g) || a.i - b.i)
    .map((x) => x.g);
}

export function derivedCustom(models: ModelEntry[]): Provider[] {
  const out = new Map<string, Provider>();
  for (const m of models) {
    const part = providerPart(m.key);
    if (!part.startsWith('custom-') || !m.key.includes('/')) continue;
    let p = out.get(part);
    if (!p) {
      const bare = part.slice('custom-'.length);
      const name = bare.charAt(0).toUpperCase() + bare.slice(1);
      p = {
        id: part,
        name,
        tagline: '自定义端点',
        icon: { type: 'abbr', text: name.charAt(0), color: '#6b7280' },
        api: 'openai-completions',
        auth: CUSTOM_AUTH,
        endpoints: [],
        models: [],
        sort: 1,
      };
      out.set(part, p);
    }
    const id = withoutProvider(m.key);
    p.models.push({ id, name: id, reasoning: false, input: ['text'], contextWindow: 131072, maxTokens: 65536, recommended: false });
  }
  return [...out.values()];
}

export function providerList(catalog: ModelCatalog | null, models: ModelEntry[]): Provider[] {
  const own = (catalog?.providers ?? []).filter((p) => p.id !== 'custom');
  const derived = derivedCustom(models).filter((d) => !own.some((p) => p.id === d.id));
  return [...own, ...derived, BUILTIN_CUSTOM];
}

export function contextFigure(n: number): string {
  if (n >= 1_000_000) return `${n % 1_000_000 === 0 ? n / 1_000_000 : (n / 1_000_000).toFixed(1)}M`;
  return `${Math.round(n / 1000)}K`;
}

const perMillion = (price: unknown) => Math.round(Number(price ?? '0') * 1_000_000 * 10000) / 10000;

export function openRouterModels(data: unknown[]): CatalogModel[] {
  return data.map((raw) => {
    const m = raw as {
      id: string;
      name?: string;
      context_length?: number;
      architecture?: { input_modalities?: string[] };
      top_provider?: { max_completion_tokens?: number };
      pricing?: { prompt?: string; completion?: string };
    };
    const input = perMillion(m.pricing?.prompt);
    const output = perMillion(m.pricing?.completion);
    return {
      id: `openrouter/${m.id}`,
      name: m.name ?? m.id,
      reasoning: false,
      input: m.architecture?.input_modalities?.includes('image') ? ['text', 'image'] : ['text'],
      contextWindow: m.context_length || 4096,
      maxTokens: m.top_provider?.max_completion_tokens || 4096,
      recommended: false,
      cost: { input, output, cacheRead: 0, cacheWrite: 0, unit: 'per_mtok' },
      tags: input === 0 && output === 0 ? ['free'] : [],
    };
  });
}

// The name or the id holds the search text, ignoring case; each is matched on its own.
export function searchModels(models: CatalogModel[], text: string): CatalogModel[] {
  const q = text.toLowerCase();
  if (!q) return models;
  return models.filter((m) => m.name.toLowerCase().includes(q) || m.id.toLowerCase().includes(q));
}

export function manualModels(text: string): CatalogModel[] {
  return text
    .split(/[,\n\r]/)
    .map((s) => s.trim())
    .filter(Boolean)
    .map((id) => ({ id, name: id, reasoning: false, input: ['text'], contextWindow: 0, maxTokens: 0, recommended: false }));
}

// What /models of a custom endpoint lists, in the form's model shape.
export function endpointModels(models: unknown): CatalogModel[] {
  const m = models as { data?: unknown; models?: unknown } | null;
  const list = Array.isArray(m?.data) ? m.data : Array.isArray(m?.models) ? m.models : [];
  return (list as Record<string, unknown>[])
    .filter((e) => {
      const t = (e?.type as string | undefined) ?? 'llm';
      return t === 'llm' || t === 'model' || t === '';
    })
    .map((e) => {
      const id = String(e.id ?? e.key ?? '');
      return {
        id,
        name: String(e.display_name ?? e.name ?? id),
        reasoning: false,
        input: ['text'],
        contextWindow: 0,
        maxTokens: 0,
        recommended: false,
      };
    })
    .filter((e) => e.id);
}

export function isConfigured(providerId: string, modelId: string, configured: string[]): boolean {
  return configured.includes(modelId) || (isCustom(providerId) && configured.includes(`${providerId}/${modelId}`));
}
