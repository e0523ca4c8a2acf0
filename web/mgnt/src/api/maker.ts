// The maker's web API and the analytics events the panel reports.
import { invoke } from './tolva';

export function trackEvent(event: string, props?: Record<string, unknown>): void {
  invoke('track_event', { event, props: props ?? null }).catch(() => {});
}

export function makerApiUrl(path: string, base: string = __TOLVA_MAKER_API_URL__): string {
  return base.replace(/\/+$/, '') + (path.startsWith('/') ? path : `/${path}`);
}

// A request that never got an answer rejects with the engine's own words ("Load failed",
// "Failed to fetch"), which say neither what failed nor why: the panel says it in its own
// language, with the host it could not reach and what it can tell of the reason.
export async function makerFetch(url: string): Promise<Response> {
  try {
    return await fetch(url);
  } catch {
    let host = url;
    try {
      host = new URL(url).host;
    } catch {
      /* the whole URL then */
    }
    const reason = typeof navigator !== 'undefined' && navigator.onLine === false ? '本机未连接网络' : '网络不通或服务暂时无法访问';
    throw new Error(`无法连接到 ${host}：${reason}`);
  }
}

export async function fetchMakerApi<T = unknown>(path: string, query?: Record<string, string | number | boolean>): Promise<T> {
  let url = makerApiUrl(path);
  if (query) {
    const q = new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)])).toString();
    if (q) url += (url.includes('?') ? '&' : '?') + q;
  }
  const res = await makerFetch(url);
  if (!res.ok) throw new Error(`API ${res.status}: ${path}`);
  return (await res.json()) as T;
}
