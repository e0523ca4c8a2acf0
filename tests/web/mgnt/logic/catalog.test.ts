// The model catalogue: grouping, loading and its cache, and the model lists built from it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CACHE_KEY,
  CACHE_VERSION_KEY,
  contextFigure,
  endpointModels,
  groupsOf,
  loadCatalog,
  manualModels,
  openRouterModels,
  providerList,
  resetCatalogMemory,
  searchModels,
} from '@mgnt/features/models/catalog';
import { provider } from './provider-fixture';

describe('catalogue', () => {
  it('groups variants, cleans group names and orders by weight', () => {
    const groups = groupsOf([
      provider({ id: 'a', name: 'Alpha', sort: 1 }),
      provider({ id: 'k', name: 'Kimi 标准', group: 'kimi', sort: 5 }),
      provider({ id: 'k2', name: 'Kimi Coding Plan', group: 'kimi', sort: 9 }),
      provider({ id: 'b', name: 'Beta' }),
      provider({ id: 'c', name: 'Gamma', sort: 1 }),
    ]);
    expect(groups.map((g) => [g.id, g.name, g.variants.length])).toEqual([
      ['kimi', 'Kimi', 2],
      ['a', 'Alpha', 1],
      ['c', 'Gamma', 1],
      ['b', 'Beta', 1],
    ]);
  });

  it('lists catalogue providers, then configured custom ones, then the built-in custom entry', () => {
    const list = providerList({ version: '1', providers: [provider({ id: 'openai' }), provider({ id: 'custom' })] }, [
      { key: 'custom-myhost/m1' },
      { key: 'openai/gpt' },
      { key: 'custom-myhost/m2' },
    ]);
    expect(list.map((p) => p.id)).toEqual(['openai', 'custom-myhost', 'custom']);
    expect(list[1].name).toBe('Myhost');
    expect(list[1].models.map((m) => [m.id, m.contextWindow])).toEqual([
      ['m1', 131072],
      ['m2', 131072],
    ]);
    expect(providerList(null, []).map((p) => p.id)).toEqual(['custom']);
  });

  it('maps model lists', () => {
    expect([131072, 1_000_000, 1_500_000].map(contextFigure)).toEqual(['131K', '1M', '1.5M']);
    const or = openRouterModels([
      { id: 'x/free', name: 'Free', pricing: { prompt: '0', completion: '0' }, architecture: { input_modalities: ['text', 'image'] } },
      { id: 'x/paid', name: 'Paid', context_length: 8000, pricing: { prompt: '0.0000025', completion: '0.00001' } },
    ]);
    expect(or.map((m) => [m.id, m.tags, m.input, m.contextWindow, m.cost?.input, m.cost?.output])).toEqual([
      ['openrouter/x/free', ['free'], ['text', 'image'], 4096, 0, 0],
      ['openrouter/x/paid', [], ['text'], 8000, 2.5, 10],
    ]);
    expect(manualModels('a, b\n\n c ,').map((m) => m.id)).toEqual(['a', 'b', 'c']);
    // Name and id are searched one at a time: a text across the two matches neither.
    const listed = manualModels('gpt-4o, claude').map((m) => (m.id === 'claude' ? { ...m, name: 'Sonnet' } : m));
    expect(searchModels(listed, 'SON').map((m) => m.id)).toEqual(['claude']);
    expect(searchModels(listed, 'sonnet claude')).toEqual([]);
    expect(searchModels(listed, '')).toHaveLength(2);
    expect(endpointModels({ data: [{ id: 'm1', type: 'embedding' }, { key: 'm2', display_name: 'M2' }, { name: 'noid' }] })).toMatchObject([
      { id: 'm2', name: 'M2' },
    ]);
  });

  describe('loading', () => {
    const storage = new Map<string, string>();
    beforeEach(() => {
      storage.clear();
      resetCatalogMemory();
      (globalThis as any).localStorage = {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
        removeItem: (k: string) => void storage.delete(k),
      };
    });
    afterEach(() => vi.unstubAllGlobals());

    it('discards an unusable cache and fetches, then keeps the document', async () => {
      storage.set(CACHE_KEY, JSON.stringify({ version: '1', providers: [] }));
      storage.set(CACHE_VERSION_KEY, '1');
      const doc = { version: '2', providers: [provider({ id: 'x' })] };
      const fetchMock = vi.fn(async () => ({ ok: true, status: 200, json: async () => doc }));
      vi.stubGlobal('fetch', fetchMock);
      expect((await loadCatalog()).version).toBe('2');
      expect(fetchMock).toHaveBeenCalledWith('https://maker.example/api/v1/models/catalog');
      expect(storage.get(CACHE_VERSION_KEY)).toBe('2');
      expect(JSON.parse(storage.get(CACHE_KEY)!).version).toBe('2');
      await loadCatalog();
      expect(fetchMock).toHaveBeenCalledTimes(1);
    });

    it('fails with the status when there is no cache and the API answers an error', async () => {
      vi.stubGlobal(
        'fetch',
        vi.fn(async () => ({ ok: false, status: 503, json: async () => ({}) })),
      );
      await expect(loadCatalog()).rejects.toThrow('Catalog API error: 503');
    });
  });
});
