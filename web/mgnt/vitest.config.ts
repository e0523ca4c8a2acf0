// The panel's logic tests live with the other page tests under tests/web/mgnt/logic.
import { defineConfig } from 'vitest/config';
import path from 'node:path';

const repo = path.resolve(__dirname, '../..');

export default defineConfig({
  root: repo,
  esbuild: { jsx: 'automatic' },
  define: {
    __TOLVA_MAKER_API_URL__: JSON.stringify('https://maker.example'),
    __TOLVA_CATALOG_URL__: JSON.stringify(''),
    __TOLVA_OPENROUTER_MODELS_URL__: JSON.stringify('https://openrouter.example/api/v1/models'),
    __TOLVA_SITE_URL__: JSON.stringify('https://site.example'),
    __TOLVA_REPO_HOST__: JSON.stringify('https://code.example'),
    __TOLVA_FOUNDER_NAME__: JSON.stringify('Founder'),
    __TOLVA_FONT_CSS_HOST__: JSON.stringify(''),
    __TOLVA_ANALYTICS_SITE_ID__: JSON.stringify(''),
  },
  resolve: {
    alias: { '@mgnt': path.join(__dirname, 'src') },
  },
  server: { fs: { allow: [repo] } },
  test: {
    include: ['tests/web/mgnt/logic/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
