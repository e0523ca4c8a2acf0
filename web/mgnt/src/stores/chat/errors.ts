// The one place where provider and gateway errors are reworded for the chat.

type Pattern = string | RegExp;

function matchesAny(lower: string, patterns: Pattern[]): boolean {
  return patterns.some((p) => (typeof p === 'string' ? lower.includes(p) : p.test(lower)));
}

const RATE_LIMIT: Pattern[] = [
  /rate[_ ]limit|too many requests|429/,
  'model_cooldown',
  'exceeded your current quota',
  'resource has been exhausted',
  'quota exceeded',
  'resource_exhausted',
  'usage limit',
  /\btpm\b/,
  'tokens per minute',
  'tokens per day',
];
const OVERLOAD: Pattern[] = [
  /overloaded_error|"type"\s*:\s*"overloaded_error"/,
  'overloaded',
  /service[_ ]unavailable.*(?:overload|capacity|high[_ ]demand)|(?:overload|capacity|high[_ ]demand).*service[_ ]unavailable/,
  'high demand',
];
const BILLING: Pattern[] = [
  /["']?(?:status|code)["']?\s*[:=]\s*402\b|\bhttp\s*402\b|\berror(?:\s+code)?\s*[:=]?\s*402\b|\b(?:got|returned|received)\s+(?:a\s+)?402\b|^\s*402\s+payment/,
  'payment required',
  'insufficient credits',
  /insufficient[_ ]quota/,
  'credit balance',
  'plans & billing',
  'insufficient balance',
  /requires?\s+more\s+credits/,
];
const NETWORK: Pattern[] = [
  'connection refused',
  'connection reset',
  'connection aborted',
  'socket hang up',
  /\beconn(?:refused|reset|aborted)\b/,
  'network is unreachable',
  'host is unreachable',
  /\benetunreach\b|\behostunreach\b/,
  'getaddrinfo',
  'no such host',
  /\benotfound\b|\beai_again\b/,
  'fetch failed',
  'connection error',
  'network request failed',
];
const NETWORK_RULES: { re?: RegExp; words: string[]; out: string }[] = [
  {
    re: /\beconnrefused\b/i,
    words: ['connection refused', 'actively refused'],
    out: 'LLM request failed: connection refused by the provider endpoint.',
  },
  {
    re: /\beconnreset\b|\beconnaborted\b|\benetreset\b|\bepipe\b/i,
    words: ['socket hang up', 'connection reset', 'connection aborted'],
    out: 'LLM request failed: network connection was interrupted.',
  },
  {
    re: /\benotfound\b|\beai_again\b/i,
    words: ['getaddrinfo', 'no such host', 'dns'],
    out: 'LLM request failed: DNS lookup for the provider endpoint failed.',
  },
  {
    re: /\benetunreach\b|\behostunreach\b|\behostdown\b/i,
    words: ['network is unreachable', 'host is unreachable'],
    out: 'LLM request failed: the provider endpoint is unreachable from this host.',
  },
  { words: ['fetch failed', 'connection error', 'network request failed'], out: 'LLM request failed: network connection error.' },
];

const ERROR_PREFIX =
  /^(?:error|(?:[a-z][\w-]*\s+)?api\s*error|apierror|openai\s*error|anthropic\s*error|gateway\s*error|codex\s*error)(?:\s+\d{3})?[:\s-]+/i;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function jsonErrorText(text: string): string | null {
  let code: string | null = null;
  let rest = text;
  const lead = text.match(/^(\d{3})\s+([\s\S]+)$/);
  if (lead) {
    code = lead[1];
    rest = lead[2].trim();
  }
  const candidates = [rest];
  if (ERROR_PREFIX.test(rest)) candidates.push(rest.replace(ERROR_PREFIX, '').trim());
  for (const c of candidates) {
    if (!c.startsWith('{') || !c.endsWith('}')) continue;
    let body: unknown;
    try {
      body = JSON.parse(c);
    } catch {
      continue;
    }
    if (!isObj(body)) continue;
    const err = isObj(body.error) ? body.error : undefined;
    const typeVal = err?.type ?? err?.code ?? body.type;
    const type = typeof typeVal === 'string' ? typeVal : undefined;
    const msgVal = typeof err?.message === 'string' ? err.message : body.message;
    if (typeof msgVal !== 'string') return null;
    let out = code ? `HTTP ${code}` : 'LLM error';
    if (type && type !== 'error') out += ` ${type}`;
    return `${out}: ${msgVal}`;
  }
  return null;
}

const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n)}…` : s);

export function formatChatError(raw: unknown): string {
  const text = typeof raw === 'string' ? raw.trim() : '';
  if (!text) return 'LLM request failed with an unknown error.';
  const lower = text.toLowerCase();

  if (matchesAny(lower, RATE_LIMIT)) {
    const detail = text.replace(/^\d{3}\s*/, '').trim();
    const mentionsTime = /\bmin(ute)?s?\b|\bhours?\b|\bseconds?\b|\btry again in\b|\breset\b|\bplan\b|\bquota\b/i.test(detail);
    if (mentionsTime && detail.length <= 300 && !detail.startsWith('{')) return `⚠️ ${detail}`;
    return '⚠️ API rate limit reached. Please try again later.';
  }
  if (matchesAny(lower, OVERLOAD)) return 'The AI service is temporarily overloaded. Please try again in a moment.';
  if (matchesAny(lower, BILLING)) {
    return "⚠️ API provider returned a billing error — your API key has run out of credits or has an insufficient balance. Check your provider's billing dashboard and top up or switch to a different API key.";
  }
  if (matchesAny(lower, NETWORK)) {
    for (const rule of NETWORK_RULES) {
      if ((rule.re && rule.re.test(text)) || rule.words.some((w) => lower.includes(w))) return rule.out;
    }
  }
  if (['⚠️', 'The AI service ', 'HTTP ', 'LLM request failed:'].some((p) => text.startsWith(p))) return text;

  const fromJson = jsonErrorText(text);
  if (fromJson) return fromJson;

  const status = text.match(/^(?:http\s*)?(\d{3})\s*[:\s]\s*(.+)$/is);
  if (status && !status[2].trim().startsWith('{')) return `HTTP ${status[1]}: ${cut(status[2].trim(), 300)}`;

  const rest = text
    .replace(/^(?:LLM\s+request\s+failed|llm\s+error|chat\s+error|gateway\s+error|error)\s*[:：]\s*/i, '')
    .replace(/^Error\s+invoking\s+remote\s+method\s+'[^']+'\s*[:：]?\s*/i, '')
    .trim();
  if (!rest) return text;
  const short = cut(rest, 600);
  return short.charAt(0).toUpperCase() + short.slice(1);
}
