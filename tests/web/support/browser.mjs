// Headless Chromium (Debian's, never a downloaded one) with a fresh profile, pages served on
// loopback and the page-API stub installed before any page script runs.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { chromium } = require('playwright-core');

export const STUB_SCRIPT = path.join(here, 'page-api-stub.js');
export const CONTRACT_SCRIPT = path.join(here, 'contract.js');
export const CONTRACT_MANIFEST = JSON.parse(readFileSync(path.join(here, 'contract-manifest.json'), 'utf8'));
const CHROMIUM = process.env.TOLVA_CHROMIUM ?? '/usr/bin/chromium';
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// One browser and one page server for a test file.
export async function startBrowser(pageRoot, { viewport = { width: 600, height: 420 }, deviceScaleFactor = 1 } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'tolva-chromium-'));
  const server = await startStaticServer(pageRoot, { mounts: { '/shared': path.join(repoRoot, 'web/shared') } });
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ARGS,
      viewport,
      deviceScaleFactor,
    });
  } catch (error) {
    await server.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  // Calls and replies of the stub that break the command table's contract, from every page.
  const contractViolations = [];
  await context.exposeBinding('__tolvaContractViolation', (_source, message) => {
    contractViolations.push(message);
  });
  return {
    server,
    context,
    contractViolations,
    // Opens the page at `pathname` with the stub configured by `stub`. Console errors and
    // uncaught exceptions are collected so that a test can insist there were none.
    async open(pathname = '/', stub = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => {
        if (m.type() === 'error') errors.push(m.text());
      });
      await page.addInitScript((config) => {
        window.__TOLVA_STUB_CONFIG__ = config;
      }, stub);
      await page.addInitScript({ path: CONTRACT_SCRIPT });
      await page.addInitScript((manifest) => {
        window.__TOLVA_CONTRACT_MANIFEST__ = manifest;
      }, CONTRACT_MANIFEST);
      await page.addInitScript({ path: STUB_SCRIPT });
      await page.goto(server.url + pathname);
      page.errors = errors;
      return page;
    },
    // Fails (after cleaning up) when any page broke the contract, so the file's tests fail.
    async close() {
      await context.close().catch(() => {});
      await server.close();
      await rm(profile, { recursive: true, force: true });
      if (contractViolations.length > 0) {
        throw new Error(
          `the pages' calls or the stub's replies break the command table's contract:\n  ${[...new Set(contractViolations)].join('\n  ')}`,
        );
      }
    },
  };
}

// Polls `fn` in the page until it returns a truthy value; returns that value.
export async function waitInPage(page, fn, arg, timeout = 5000) {
  const handle = await page.waitForFunction(fn, arg, { timeout, polling: 20 });
  return handle.jsonValue();
}
