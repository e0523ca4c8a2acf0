// The check of a provider's key as it is typed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createValidator, type ValidationPatch } from '@mgnt/features/models/keyValidation';
import { provider } from './provider-fixture';

describe('key validation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const setup = (answer: (cmd: string, args: any) => Promise<unknown>) => {
    const patches: ValidationPatch[] = [];
    const calls: [string, any][] = [];
    const v = createValidator({
      preview: false,
      invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        return (await answer(cmd, args)) as T;
      },
      apply: (p) => patches.push(p),
    });
    return { v, patches, calls, last: () => patches[patches.length - 1] };
  };
  const cat = provider({
    id: 'openai',
    models: [{ id: 'openai/gpt-4o', name: 'g', reasoning: false, input: ['text'], contextWindow: 0, maxTokens: 0, recommended: true }],
  });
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
    expect(calls).toEqual([
      ['validate_api_key', { apiType: 'openai', baseUrl: 'https://e/v1', apiKey: 'sk-aaaaaaaaaaaaaaa123', model: 'gpt-4o' }],
    ]);
    expect(last().state).toBe('ok');
  });

  it('drops the verdict of a run that a newer one replaced', async () => {
    let release!: (v: unknown) => void;
    const { v, patches } = setup((_cmd, args) =>
      args.apiKey === 'slow-key-0000000000'
        ? new Promise((r) => {
            release = r;
          })
        : Promise.reject('bad key'),
    );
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
    [
      'models listed, endpoint corrected',
      { models: { data: [{ id: 'm' }] }, baseUrl: 'https://h/v1' },
      '',
      { state: 'ok', message: '端点已修正为 https://h/v1', resolvedBase: 'https://h/v1', manual: false },
    ],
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
