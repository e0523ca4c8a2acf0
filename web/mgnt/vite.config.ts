// The panel's build. Outside addresses are build settings taken from the environment, so a
// build for tests or for another deployment needs no source change.
import { createServer, defineConfig, type Plugin } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import path from 'node:path';

const env = (name: string, fallback: string) => process.env[name] ?? fallback;

const fontCssHost = env('TOLVA_FONT_CSS_HOST', 'https://fonts.googleapis.com');
const fontFileHost = env('TOLVA_FONT_FILE_HOST', 'https://fonts.gstatic.com');
const makerApiBase = env('TOLVA_MAKER_API_URL', 'https://api.tolva.ai');
const analyticsSiteId = env('TOLVA_ANALYTICS_SITE_ID', '');
// The model catalogue (empty: the maker's API path), OpenRouter's model list, and the
// addresses and name the settings page shows.
const catalogUrl = env('TOLVA_CATALOG_URL', '');
const openRouterUrl = env('TOLVA_OPENROUTER_MODELS_URL', 'https://openrouter.ai/api/v1/models');
const siteUrl = env('TOLVA_SITE_URL', 'https://tolva.ai');
const repoHost = env('TOLVA_REPO_HOST', 'https://github.com');
const founderName = env('TOLVA_FOUNDER_NAME', 'Morwent');

const origin = (url: string) => {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
};

// Scripts only from the page's own origin: nothing from outside runs with the page's
// command access. Styles and fonts may come from the font host. Images load from the page
// itself, data: addresses and the maker's own services (provider logos, banners, the skill
// marketplace); content (replies, history, persona files) never loads a remote image.
const csp = [
  "default-src 'self'",
  "script-src 'self'",
  `style-src 'self' 'unsafe-inline' ${origin(fontCssHost)}`.trim(),
  `font-src 'self' data: ${origin(fontFileHost)}`.trim(),
  `img-src 'self' data: ${origin(makerApiBase)} ${origin(catalogUrl)}`.replace(/\s+/g, ' ').trim(),
  `connect-src 'self' ${origin(makerApiBase)} ${origin(catalogUrl)} ${origin(openRouterUrl)}`.replace(/\s+/g, ' ').trim(),
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const define = {
  __TOLVA_MAKER_API_URL__: JSON.stringify(makerApiBase),
  __TOLVA_FONT_CSS_HOST__: JSON.stringify(fontCssHost),
  __TOLVA_ANALYTICS_SITE_ID__: JSON.stringify(analyticsSiteId),
  __TOLVA_CATALOG_URL__: JSON.stringify(catalogUrl),
  __TOLVA_OPENROUTER_MODELS_URL__: JSON.stringify(openRouterUrl),
  __TOLVA_SITE_URL__: JSON.stringify(siteUrl),
  __TOLVA_REPO_HOST__: JSON.stringify(repoHost),
  __TOLVA_FOUNDER_NAME__: JSON.stringify(founderName),
};

// The built document carries the frame's markup (src/prerender.tsx, rendered here under Node),
// so the window draws the sidebar from the markup and the sheet alone; the code that takes it
// over comes after that first frame (src/main.tsx). Parsing the first script and React's first
// render had held the frame back by some 200 ms. One frame for each scheme the shell may hand
// the page; the document's scheme shows its own (styles.css).
const ROOT = '<div id="root"></div>';

// Renders the frame as a fresh page in `scheme` would: its modules evaluated anew, against a
// page's document and storage (jsdom) that stand in for the browser's for this render only.
async function renderFrame(scheme: 'dark' | 'light'): Promise<string> {
  const { JSDOM } = await import('jsdom');
  const page = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://localhost/' }).window;
  Object.defineProperty(page, '__tolvaLook', { value: Object.freeze({ colorScheme: scheme }) });
  const names = ['window', 'document', 'localStorage'] as const;
  const kept = names.map((name) => Object.getOwnPropertyDescriptor(globalThis, name));
  for (const name of names) Object.defineProperty(globalThis, name, { value: page[name], configurable: true, writable: true });
  const server = await createServer({
    configFile: false,
    root: __dirname,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    esbuild: { jsx: 'automatic' },
    define,
  });
  try {
    const { renderFrame } = (await server.ssrLoadModule('/src/prerender.tsx')) as { renderFrame(): string };
    return `<div data-prerendered="${scheme}">${renderFrame()}</div>`;
  } finally {
    await server.close();
    names.forEach((name, i) => {
      const d = kept[i];
      if (d) Object.defineProperty(globalThis, name, d);
      else delete (globalThis as Record<string, unknown>)[name];
    });
    page.close();
  }
}

function prerenderedFrame(): Plugin {
  return {
    name: 'tolva-prerendered-frame',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      async handler(html) {
        if (!html.includes(ROOT)) throw new Error(`index.html has no ${ROOT} to render the frame into`);
        const frames = (await renderFrame('dark')) + (await renderFrame('light'));
        return html.replace(ROOT, `<div id="root">${frames}</div>`);
      },
    },
  };
}

export default defineConfig({
  root: __dirname,
  base: './',
  esbuild: { jsx: 'automatic' },
  plugins: [
    tailwindcss(),
    {
      name: 'tolva-document-settings',
      transformIndexHtml: (html) =>
        html
          .replaceAll('%TOLVA_CSP%', csp)
          .replaceAll('%TOLVA_FONT_CSS_HOST%', fontCssHost)
          .replaceAll('%TOLVA_FONT_FILE_HOST%', fontFileHost)
          // Without a font host there is nothing to connect to early.
          .replace(/\s*<link rel="preconnect" href=""[^>]*>/g, ''),
    },
    prerenderedFrame(),
  ],
  define,
  build: {
    outDir: process.env.TOLVA_MGNT_DIST_DIR ?? path.join(__dirname, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // One sheet, and a small first script: each view's code is its own chunk, fetched when
    // the view opens (the page store serves every file of the build).
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Libraries' "use client" markers mean nothing in a page without server rendering.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    reportCompressedSize: false,
  },
});
