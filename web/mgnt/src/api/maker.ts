// The maker's web API and the analytics events the panel reports.
import { invoke } from './tolva';

export function trackEvent(event: string, props?: Record<string, unknown>): void {
  invoke('track_event', { event, props: props ?? null }).catch(() => {});
}

export function makerApiUrl(path: string, base: string = __TOLVA_MAKER_API_URL__): string {
  return base.replace(/\/+$/, '') + (path.startsWith('/') ? path : `/${path}`);
}

export async function fetchMakerApi<T = unknown>(path: string, query?: Record<string, string | number | boolean>): Promise<T> {
  let url = makerApiUrl(path);
  if (query) {
    const q = new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)])).toString();
    if (q) url += (url.includes('?') ? '&' : '?') + q;
  }
  const res = await fetch(url);
  if (!res.ok) throw new Error(`API ${res.status}: ${path}`);
  return (await res.json()) as T;
}
