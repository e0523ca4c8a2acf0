// Token counts, model and run time of a message, from whichever shape the provider used.

export interface Metadata {
  inputTokens?: number;
  outputTokens?: number;
  totalTokens?: number;
  cacheRead?: number;
  model?: string;
  elapsedMs?: number;
  estimated: boolean;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function positive(v: unknown): number | undefined {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : undefined;
}

function firstPresent(o: Obj, keys: string[]): unknown {
  for (const k of keys) if (o[k] !== undefined && o[k] !== null) return o[k];
  return undefined;
}

export function extractUsage(payload: unknown): Metadata {
  const p = isObj(payload) ? payload : {};
  const message = isObj(p.message) ? p.message : undefined;
  const candidates = [
    message?.usage,
    message,
    p,
    p.usage,
    p.usageMetadata,
    isObj(p.metadata) ? p.metadata.usage : undefined,
    p.responseUsage,
    message?.responseUsage,
  ].filter(isObj);
  let input: number | undefined;
  let output: number | undefined;
  let total: number | undefined;
  let cache: number | undefined;
  for (const c of candidates) {
    input ??= positive(firstPresent(c, ['inputTokens', 'input_tokens', 'input', 'promptTokens', 'prompt_tokens']));
    output ??= positive(firstPresent(c, ['outputTokens', 'output_tokens', 'output', 'completionTokens', 'completion_tokens']));
    total ??= positive(firstPresent(c, ['totalTokens', 'total_tokens', 'tokens']));
    cache ??= positive(firstPresent(c, ['cacheRead', 'cache_read_input_tokens']) ?? 0);
    if (input !== undefined && output !== undefined) break;
  }
  const out: Metadata = { estimated: input === undefined && output === undefined && total === undefined };
  if (input !== undefined) out.inputTokens = input;
  if (output !== undefined) out.outputTokens = output;
  const sum = total ?? (input !== undefined && output !== undefined ? input + output : undefined);
  if (sum !== undefined) out.totalTokens = sum;
  if (cache !== undefined) out.cacheRead = cache;
  const model = typeof message?.model === 'string' && message.model ? message.model : p.model;
  if (typeof model === 'string' && model && model !== 'gateway-injected') out.model = model;
  const elapsed = positive(p.runtimeMs ?? message?.runtimeMs);
  if (elapsed !== undefined) out.elapsedMs = elapsed;
  return out;
}
