// The pieces under a reply: the hint for a known error, and the usage line.
import type { Metadata } from '../../stores/chat/usage';

export type HintAction = 'think' | 'add-model' | 'restart' | null;
export interface Hint {
  text: string;
  button: string | null;
  action: HintAction;
}

const HINTS: { re: RegExp; hint: Hint }[] = [
  {
    re: /reasoning is required|reasoning is mandatory|\/think/i,
    hint: { text: '在聊天框中输入以启用推理模式', button: '输入 /think minimal', action: 'think' },
  },
  {
    re: /no endpoints found.*tool use|does not support.*tool/i,
    hint: { text: '当前模型不支持工具调用，请更换模型', button: '配置模型', action: 'add-model' },
  },
  { re: /missing scope|unauthorized|token mismatch/i, hint: { text: '网关认证异常，尝试重启网关', button: '重新连接', action: 'restart' } },
  { re: /rate limit|429|too many requests/i, hint: { text: '请求频率超限，请稍等片刻', button: null, action: null } },
];

export function chatErrorHint(text: string): Hint | null {
  return HINTS.find((h) => h.re.test(text))?.hint ?? null;
}

export function compactNumber(n: number): string {
  const fmt = (v: number, unit: string) => `${v.toFixed(1).replace(/\.0$/, '')}${unit}`;
  if (n >= 1000000) return fmt(n / 1000000, 'M');
  if (n >= 1000) return fmt(n / 1000, 'k');
  return String(n);
}

export interface UsagePart {
  text: string;
  tone?: 'destructive' | 'warning';
}

export function usageParts(meta: Metadata | undefined, contextTokens: number | null): UsagePart[] {
  if (!meta) return [];
  const parts: UsagePart[] = [];
  if (meta.elapsedMs !== undefined && meta.elapsedMs > 0) {
    const s = meta.elapsedMs / 1000;
    parts.push({ text: s < 10 ? `${s.toFixed(1)}s` : `${Math.round(s)}s` });
  }
  if (!meta.estimated) {
    if (meta.inputTokens !== undefined) parts.push({ text: `↑${compactNumber(meta.inputTokens)}` });
    if (meta.outputTokens !== undefined) parts.push({ text: `↓${compactNumber(meta.outputTokens)}` });
    if (meta.cacheRead !== undefined) parts.push({ text: `R${compactNumber(meta.cacheRead)}` });
    if (meta.inputTokens !== undefined && contextTokens && contextTokens > 0) {
      const pct = Math.min(100, Math.round((meta.inputTokens / contextTokens) * 100));
      parts.push({ text: `${pct}% ctx`, tone: pct >= 90 ? 'destructive' : pct >= 75 ? 'warning' : undefined });
    }
  }
  if (meta.model) parts.push({ text: meta.model.includes('/') ? meta.model.slice(meta.model.lastIndexOf('/') + 1) : meta.model });
  return parts;
}

export const LONG_LINES = 15;
export const LONG_CHARS = 500;
export function isLongText(text: string): boolean {
  return text.length > LONG_CHARS || text.split('\n').length > LONG_LINES;
}
