// Serves a page folder on loopback the way the application's page store does: the path
// without one trailing "/", then that path + ".html", + "/index.html", and finally the
// character page "/index.html". Mounts serve a folder under a prefix, as the store mounts the
// pages' shared modules at "/shared".
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

async function readEntry(root, key) {
  const file = path.join(root, ...key.split('/').filter(Boolean));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    if (!(await stat(file)).isFile()) return null;
    return { file, bytes: await readFile(file) };
  } catch {
    return null;
  }
}

export async function startStaticServer(root, { mounts = {} } = {}) {
  const base = path.resolve(root);
  const mounted = Object.entries(mounts).map(([prefix, dir]) => [prefix.replace(/\/$/, ''), path.resolve(dir)]);
  const lookup = (key) => {
    for (const [prefix, dir] of mounted) {
      if (key.startsWith(`${prefix}/`)) return readEntry(dir, key.slice(prefix.length));
    }
    return readEntry(base, key);
  };
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let name = decodeURIComponent(url.pathname);
    requests.push(name);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    if (name.endsWith('/')) name = name.slice(0, -1);
    name = name.replace(/^\//, '') || 'index.html';
    if (name.split('/').includes('..')) {
      res.writeHead(400).end();
      return;
    }
    const key = `/${name}`;
    const found =
      (await lookup(key)) ?? (await lookup(`${key}.html`)) ?? (await lookup(`${key}/index.html`)) ?? (await readEntry(base, '/index.html'));
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(found.file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : found.bytes);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
