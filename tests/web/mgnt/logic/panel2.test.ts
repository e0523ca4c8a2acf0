// Status, settings, wizard and model-form logic of the panel.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  heartbeatTime, isNewerVersion, overallLevel, scheduleText, startingText, taskState, uptimeText,
} from '@mgnt/views/status/statusLogic';
import { compareVersions, estimateRemaining, resetFrame } from '@mgnt/views/settings/versions';
import { applyProgress, cardDone, initialCard, type InstallProgress } from '@mgnt/views/install/installProgress';
import { nextStep } from '@mgnt/views/install/InstallWizard';
import {
  CACHE_KEY, CACHE_VERSION_KEY, contextFigure, endpointModels, groupsOf, loadCatalog, manualModels, openRouterModels,
  providerList, resetCatalogMemory, searchModels, type Provider,
} from '@mgnt/views/models/catalog';
import { createValidator, type ValidationPatch } from '@mgnt/views/models/keyValidation';

describe('status page', () => {
  it('reads uptimes, versions and the overall badge', () => {
    expect([90_000_000, 3_660_000, 59_000].map(uptimeText)).toEqual(['1天 1时', '1时 1分', '0 分钟']);
    expect(isNewerVersion('1.2.0', 'v1.2')).toBe(false);
    expect(isNewerVersion('1.10.0', '1.9.9')).toBe(true);
    expect(isNewerVersion(null, '1.0')).toBe(false);
    const models = [{ key: 'a/x', is_default: true, available: true }];
    const disabledFailed = [{ id: 't', name: 't', status: 'failed', enabled: false }];
    expect(overallLevel('running', models, disabledFailed)).toBe('ok');
    expect(taskState(disabledFailed[0]).label).toBe('已暂停');
    expect(overallLevel('running', models, [{ id: 't', name: 't', status: 'failed' }])).toBe('warning');
    expect(overallLevel('running', [{ key: 'a/x', is_default: true, available: false }], [])).toBe('warning');
    expect(overallLevel('broken', models, [])).toBe('error');
    expect(overallLevel('stopped', models, [])).toBe('warning');
    expect(overallLevel('scanning', models, [])).toBe(null);
    expect([0, 9, 10, 30, 60].map((s) => startingText('starting', s))).toEqual([
      '正在初始化网关进程…', '正在初始化网关进程…', '正在加载运行时环境，首次启动可能较慢…', '网关正在初始化服务，请耐心等待…',
      '初始化时间较长，通常在 1~2 分钟内完成']);
  });

  it('formats schedules and heartbeat times, leaving other text alone', () => {
    expect(scheduleText('  ')).toBe('');
    expect(scheduleText('every 5m')).toBe('every 5m');
    expect(scheduleText('1700000000')).toBe(scheduleText('1700000000000'));
    expect(scheduleText('2025-01-02T03:04:05Z')).toMatch(/2025/);
    expect(heartbeatTime('not a date')).toBe('not a date');
    expect(heartbeatTime('')).toBe('');
  });
});

describe('settings and versions', () => {
  it('compares dotted versions', () => {
    expect(compareVersions('2.10', '2.9')).toBeGreaterThan(0);
    expect(compareVersions('v1.2', '1.2.0')).toBe(0);
    expect(compareVersions('1.2', 'v1.3')).toBeLessThan(0);
    expect(compareVersions('1.x', '1.0')).toBe(0);
  });

  it.each([
    [20, 30_000, '预计还需 2 分钟'],
    [88, 40_000, '预计还需 6 秒'],
    [97, 60_000, '即将完成'],
    [50, 1_000, null],
    [2, 60_000, null],
    [100, 60_000, null],
  ])('estimates %i%% after %i ms as %s', (percent, elapsed, text) => {
    expect(estimateRemaining(percent, 0, elapsed)).toBe(text);
  });

  it('centres the default frame in physical pixels', () => {
    expect(resetFrame(2, 1440, 900)).toEqual({ width: 2560, height: 1740, x: 160, y: 30 });
    expect(resetFrame(0, 1920, 1080)).toEqual({ width: 1280, height: 870, x: 320, y: 105 });
  });
});

describe('install progress', () => {
  const run = (seq: InstallProgress[]) => seq.reduce((s, p) => applyProgress(s, p, 1), initialCard(0));
  it('walks the steps through a whole install', () => {
    const seq: [InstallProgress, string[]][] = [
      [{ stage: 'resolving', percent: 1, message: 'r' }, ['running', 'pending', 'pending']],
      [{ stage: 'downloading', percent: 5, message: 'd' }, ['done', 'running', 'pending']],
      [{ stage: 'downloading', percent: 40, message: 'd' }, ['done', 'running', 'pending']],
      [{ stage: 'extracting', percent: 75, message: 'x' }, ['done', 'running', 'pending']],
      [{ stage: 'verifying', percent: 95, message: 'v' }, ['done', 'done', 'running']],
      [{ stage: 'done', percent: 100, message: 'ok' }, ['done', 'done', 'done']],
    ];
    let s = initialCard(0);
    for (const [p, steps] of seq) {
      s = applyProgress(s, p, 1);
      expect(s.steps).toEqual(steps);
      expect(s.percent).toBe(p.percent);
    }
    expect(cardDone(s)).toBe(true);
  });

  it('puts an error on the step of the last stage seen', () => {
    const s = run([{ stage: 'downloading', percent: 40, message: '' }, { stage: 'error', percent: 0, message: '下载失败: x' }]);
    expect(s.steps).toEqual(['done', 'error', 'pending']);
    expect(s.failed).toBe(true);
    expect(s.message).toBe('下载失败: x');
    expect(run([{ stage: 'error', percent: 0, message: 'e' }]).steps).toEqual(['error', 'pending', 'pending']);
  });

  it('restarts the stage clock only when the stage changes', () => {
    let s = applyProgress(initialCard(0), { stage: 'downloading', percent: 5, message: '' }, 100);
    s = applyProgress(s, { stage: 'downloading', percent: 10, message: '' }, 200);
    expect(s.stageStart).toBe(100);
    s = applyProgress(s, { stage: 'error', percent: 0, message: '' }, 300);
    expect([s.stageStart, s.lastStage]).toEqual([100, 'downloading']);
  });

  it('moves the wizard forward, never past step 3', () => {
    expect(nextStep(1, new Set()).step).toBe(2);
    const last = nextStep(3, new Set([1, 2]));
    expect(last.step).toBe(3);
    expect([...last.done]).toEqual([1, 2, 3]);
  });
});

const provider = (over: Partial<Provider>): Provider => ({
  id: 'p', name: 'P', tagline: '', icon: { type: 'abbr', text: 'P', color: '#000' }, api: 'openai-completions',
  auth: { type: 'api_key', envVars: [], placeholder: '', tip: '', url: '' }, endpoints: [], models: [], ...over,
});

describe('catalogue', () => {
  it('groups variants, cleans group names and orders by weight', () => {
    const groups = groupsOf([
      provider({ id: 'a', name: 'Alpha', sort: 1 }),
      provider({ id: 'k', name: 'Kimi 标准', group: 'kimi', sort: 5 }),
      provider({ id: 'k2', name: 'Kimi Coding Plan', group: 'kimi', sort: 9 }),
      provider({ id: 'b', name: 'Beta' }),
      provider({ id: 'c', name: 'Gamma', sort: 1 }),
    ]);
    expect(groups.map((g) => [g.id, g.name, g.variants.length])).toEqual([['kimi', 'Kimi', 2], ['a', 'Alpha', 1], ['c', 'Gamma', 1], ['b', 'Beta', 1]]);
  });

  it('lists catalogue providers, then configured custom ones, then the built-in custom entry', () => {
    const list = providerList({ version: '1', providers: [provider({ id: 'openai' }), provider({ id: 'custom' })] }, [
      { key: 'custom-myhost/m1' }, { key: 'openai/gpt' }, { key: 'custom-myhost/m2' },
    ]);
    expect(list.map((p) => p.id)).toEqual(['openai', 'custom-myhost', 'custom']);
    expect(list[1].name).toBe('Myhost');
    expect(list[1].models.map((m) => [m.id, m.contextWindow])).toEqual([['m1', 131072], ['m2', 131072]]);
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
    expect(endpointModels({ data: [{ id: 'm1', type: 'embedding' }, { key: 'm2', display_name: 'M2' }, { name: 'noid' }] }))
      .toMatchObject([{ id: 'm2', name: 'M2' }]);
  });

  describe('loading', () => {
    const storage = new Map<string, string>();
    beforeEach(() => {
      storage.clear();
      resetCatalogMemory();
      (globalThis as any).localStorage = {
        getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v),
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
      vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 503, json: async () => ({}) })));
      await expect(loadCatalog()).rejects.toThrow('Catalog API error: 503');
    });
  });
});

describe('key validation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const setup = (answer: (cmd: string, args: any) => Promise<unknown>) => {
    const patches: ValidationPatch[] = [];
    const calls: [string, any][] = [];
    const v = createValidator({
      preview: false,
      invoke: async <T,>(cmd: string, args: Record<string, unknown>) => { calls.push([cmd, args]); return (await answer(cmd, args)) as T; },
      apply: (p) => patches.push(p),
    });
    return { v, patches, calls, last: () => patches[patches.length - 1] };
  };
  const cat = provider({ id: 'openai', models: [{ id: 'openai/gpt-4o', name: 'g', reasoning: false, input: ['text'], contextWindow: 0, maxTokens: 0, recommended: true }] });
  const custom = provider({ id: 'custom' });

  it('leaves short keys idle, rejects malformed ones without a request, and sends one check per pause', async () => {
    const { v, last, calls } = setup(async () => null);
    v.run({ provider: cat, key: '1234567', effectiveBaseUrl: '', customBaseUrl: '' });
    expect(last().state).toBe('idle');
    v.run({ provider: cat, key: '12345678', effectiveBaseUrl: '', customBaseUrl: '' });
    expect(last().state).toBe('validating');
    await vi.advanceTimersByTimeAsync(800);
    expect(last()).toMatchObject({ state: 'error', message: 'Key 格式不正确' });
    for (const k of ['sk-aaaaaaaaaaaaaaa1', 'sk-aaaaaaaaaaaaaaa12', 'sk-aaaaaaaaaaaaaaa123']) {
      v.run({ provider: cat, key: k, effectiveBaseUrl: 'https://e/v1', customBaseUrl: '' });
      await vi.advanceTimersByTimeAsync(300);
    }
    await vi.advanceTimersByTimeAsync(800);
    expect(calls).toEqual([['validate_api_key', { apiType: 'openai', baseUrl: 'https://e/v1', apiKey: 'sk-aaaaaaaaaaaaaaa123', model: 'gpt-4o' }]]);
    expect(last().state).toBe('ok');
  });

  it('drops the verdict of a run that a newer one replaced', async () => {
    let release!: (v: unknown) => void;
    const { v, patches } = setup((_cmd, args) => (args.apiKey === 'slow-key-0000000000' ? new Promise((r) => { release = r; }) : Promise.reject('bad key')));
    v.run({ provider: cat, key: 'slow-key-0000000000', effectiveBaseUrl: '', customBaseUrl: '' });
    await vi.advanceTimersByTimeAsync(800);
    v.run({ provider: cat, key: 'fast-key-0000000000', effectiveBaseUrl: '', customBaseUrl: '' });
    await vi.advanceTimersByTimeAsync(800);
    release(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(patches.map((p) => p.state)).toEqual(['validating', 'validating', 'error']);
    expect(patches[2].message).toBe('bad key');
  });

  it.each([
    ['models listed, endpoint corrected', { models: { data: [{ id: 'm' }] }, baseUrl: 'https://h/v1' }, '', { state: 'ok', message: '端点已修正为 https://h/v1', resolvedBase: 'https://h/v1', manual: false }],
    ['no models, no key', { models: { data: [] }, baseUrl: 'https://h' }, '', { state: 'ok', manual: true, resolvedBase: 'https://h' }],
    ['wants a key, none given', 'reject:端点需要 API Key (401)', '', { state: 'error', message: '该端点需要 API Key' }],
    ['unreachable, no key', 'reject:connection refused', '', { state: 'error', message: '无法连接端点' }],
    ['wants a key, wrong one', 'reject:需要 API Key', 'sk-wrong', { state: 'error', message: 'API Key 无效或无权限' }],
  ])('custom endpoint: %s', async (_name, answer, key, expected) => {
    const { v, last, calls } = setup(async (cmd) => {
      if (cmd === 'validate_api_key') throw 'HTTP 401';
      if (typeof answer === 'string') throw answer.slice('reject:'.length);
      return answer;
    });
    v.run({ provider: custom, key, effectiveBaseUrl: 'https://h/', customBaseUrl: 'https://h/' });
    await vi.advanceTimersByTimeAsync(800);
    expect(last()).toMatchObject(expected);
    expect(calls[0]).toEqual(['fetch_custom_models', { baseUrl: 'https://h', apiKey: key }]);
    if (key) expect(calls.slice(1).map((c) => c[1].apiType)).toEqual(['anthropic', 'openai']);
  });

  it('custom endpoint with a key takes the first API form that accepts it', async () => {
    // An OpenAI-compatible endpoint without /models: the native check refuses the Anthropic
    // form when the messages route is missing, so the endpoint is not taken for Anthropic.
    const { v, last } = setup(async (cmd, args) => {
      if (cmd === 'fetch_custom_models') throw 'HTTP 404';
      if (args.apiType === 'anthropic') throw '验证失败 (HTTP 404): Cannot POST /v1/v1/messages';
      return null;
    });
    v.run({ provider: custom, key: 'sk-good', effectiveBaseUrl: 'https://h', customBaseUrl: 'https://h' });
    await vi.advanceTimersByTimeAsync(800);
    expect(last()).toMatchObject({ state: 'ok', apiType: 'openai', manual: true, resolvedBase: 'https://h' });
  });
});
