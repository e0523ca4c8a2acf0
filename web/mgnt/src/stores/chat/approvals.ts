// Approval ids in a reply, and how a stored decision answers a card.
import { stripThinkBlocks } from './text';

export type Decision = 'allow-once' | 'allow-always' | 'deny';
export interface DecisionRecord {
  decision: Decision;
  ts: number;
}
export type Decisions = Record<string, DecisionRecord>;

export const DECISIONS: Decision[] = ['allow-once', 'allow-always', 'deny'];
export const DECISION_WORD: Record<Decision, string> = { 'allow-once': '允许一次', 'allow-always': '永久允许', deny: '拒绝' };
export const DECISION_OUTCOME: Record<Decision, string> = {
  'allow-once': '✓ 已允许一次',
  'allow-always': '✓ 已永久允许',
  deny: '✗ 已拒绝',
};

const ID = '((?:plugin:)?[a-zA-Z0-9][a-zA-Z0-9-]{3,40})';

export function extractApprovalIds(text: string): string[] {
  const t = stripThinkBlocks(text);
  const out: string[] = [];
  const add = (id: string) => {
    if (!out.includes(id)) out.push(id);
  };
  for (const m of t.matchAll(new RegExp(`\\/approve\\s+${ID}\\b`, 'g'))) add(m[1]);
  for (const m of t.matchAll(new RegExp(`approval\\s*id\\s*[:：]\\s*\`?${ID}\`?`, 'gi'))) add(m[1]);
  return out;
}

const isPlugin = (id: string) => id.startsWith('plugin:');
const related = (a: string, b: string) => a.startsWith(b) || b.startsWith(a);

// The decision of an id: its own record, else one of the same kind whose id is a prefix of
// it or has it as a prefix (the agent's text often carries a shortened id).
export function findDecision<T = DecisionRecord>(map: Record<string, T>, id: string): T | undefined {
  if (map[id]) return map[id];
  const key = Object.keys(map).find((k) => isPlugin(k) === isPlugin(id) && related(k, id));
  return key ? map[key] : undefined;
}

// Whether an id is one of the listed ones, by the same rule.
export function isListed(ids: readonly string[], id: string): boolean {
  return ids.some((k) => isPlugin(k) === isPlugin(id) && related(k, id));
}

// What the gateway listed as still waiting for a decision: the ids of the pending requests
// and what each asks. Null when the answer holds no list.
export function pendingRequests(result: unknown): { id: string; request: unknown }[] | null {
  const obj = (v: unknown): Record<string, unknown> | null =>
    typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  const r = obj(result);
  const list = Array.isArray(result) ? result : r && [r.items, r.approvals, r.pending].find(Array.isArray);
  if (!Array.isArray(list)) return null;
  return list.flatMap((e) => {
    const entry = obj(e);
    return entry && typeof entry.id === 'string' && entry.id ? [{ id: entry.id, request: entry.request }] : [];
  });
}

export function findContext<T>(map: Record<string, T>, id: string): T | undefined {
  if (map[id]) return map[id];
  const key = Object.keys(map).find((k) => related(k, id));
  return key ? map[key] : undefined;
}

// The map with the record under the id and every related id of the same kind; the same map
// object when nothing changed.
export function mergeDecision(map: Decisions, id: string, record: DecisionRecord): Decisions {
  let next: Decisions | null = null;
  const put = (k: string) => {
    if (map[k]?.decision === record.decision) return;
    next ??= { ...map };
    next[k] = record;
  };
  put(id);
  for (const k of Object.keys(map)) if (k !== id && isPlugin(k) === isPlugin(id) && related(k, id)) put(k);
  return next ?? map;
}
