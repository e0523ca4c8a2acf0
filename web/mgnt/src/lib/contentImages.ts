// Images inside content (replies, archived history, persona files) load only from the
// page's own origin or a data: address. Anything else would be fetched without a click, and
// a reply steered by what the agent read could carry data out in the address; such an
// image is shown as a link the user may open instead.

const DATA_IMAGE = /^data:image\//i;
export const REMOTE_ADDRESS = /^https?:/i;

// Own origin compared by scheme and host: a custom scheme has no origin string to compare.
export function isLocalImage(src: string): boolean {
  const s = src.trim();
  if (DATA_IMAGE.test(s)) return true;
  if (!s) return false;
  try {
    const u = new URL(s, window.location.href);
    return u.protocol === window.location.protocol && u.host === window.location.host;
  } catch {
    return false;
  }
}

export function remoteImageLabel(href: string, alt: string): string {
  return `图片：${alt.trim() || href}`;
}
