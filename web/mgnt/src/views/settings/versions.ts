// Version order, the default window frame of a reset and the line that says in Chinese why
// an update check failed.

export function compareVersions(a: string, b: string): number {
  const parts = (v: string) =>
    v
      .replace(/^v/, '')
      .split('.')
      .map((p) => {
        const n = Number.parseInt(p, 10);
        return Number.isNaN(n) || !/^\d+$/.test(p.trim()) ? 0 : n;
      });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export const DEFAULT_WINDOW = { width: 1280, height: 870 };
export const DEFAULT_SIDEBAR_W = 290;

// The default window size in physical pixels, centred on the screen.
export function resetFrame(scale: number, screenWidth: number, screenHeight: number) {
  const s = scale || 1;
  const width = Math.round(DEFAULT_WINDOW.width * s);
  const height = Math.round(DEFAULT_WINDOW.height * s);
  return { x: Math.round((screenWidth * s - width) / 2), y: Math.round((screenHeight * s - height) / 2), width, height };
}

// The updater and the version check fail with their own (English) texts; the user reads
// beside them what that means for them.
export function updateFailureHint(error: string): string {
  if (/could not fetch a valid release json|http client error|获取版本信息失败|download failed|timed? ?out|resolve|connect/i.test(error))
    return '无法连接更新源，请检查网络后再试';
  if (/signature|signed by another key|public key/i.test(error)) return '更新包未通过签名校验，已停止更新';
  return '这次检查没有完成，请稍后再试';
}
