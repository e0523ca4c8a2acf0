// The panel's build. Outside addresses are build settings taken from the environment, so a
// build for tests or for another deployment needs no source change.
import { defineConfig } from 'vite';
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
  ],
  define: {
    __TOLVA_MAKER_API_URL__: JSON.stringify(makerApiBase),
    __TOLVA_FONT_CSS_HOST__: JSON.stringify(fontCssHost),
    __TOLVA_ANALYTICS_SITE_ID__: JSON.stringify(analyticsSiteId),
    __TOLVA_CATALOG_URL__: JSON.stringify(catalogUrl),
    __TOLVA_OPENROUTER_MODELS_URL__: JSON.stringify(openRouterUrl),
    __TOLVA_SITE_URL__: JSON.stringify(siteUrl),
    __TOLVA_REPO_HOST__: JSON.stringify(repoHost),
    __TOLVA_FOUNDER_NAME__: JSON.stringify(founderName),
  },
  build: {
    outDir: process.env.TOLVA_MGNT_DIST_DIR ?? path.join(__dirname, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // One bundle and one sheet: the page store serves a handful of files.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true },
      // Libraries' "use client" markers mean nothing in a page without server rendering.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
    reportCompressedSize: false,
  },
});
