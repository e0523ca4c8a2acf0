// The management window's first frame, the one its document carries and the window draws
// before the panel's code has come: it shows nothing it cannot know yet (the character's
// visibility), and real clicks made on it as soon as it shows are not lost: a place to go is
// gone to, and the colour-scheme toggle switches the scheme, once the live frame is in.
//
// The clicks reach the real window through xdotool.

import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appWindows, desktop, launch, requireTools, until, x } from './x11.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
const PATIENCE = 120000;

requireTools('Xvfb', 'dbus-daemon', 'xdotool');

// Runs in the management window from the start of its document: it tells where the drawn
// frame's items are as soon as the document is parsed, records where each click lands, and
// reports the page once the live frame has taken over and acted.
const probe = `(function (label) {
  if (label !== 'mgnt') return;
  const report = (name, value = null) => tolva.invoke('smoke_report', { name, value });
  const landed = [];
  document.addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('[data-nav-item]') : null;
    landed.push({ item: item?.dataset.navItem ?? null, drawn: !!(item && item.closest('[data-prerendered]')), trusted: e.isTrusted });
  }, true);
  const visible = (el) => el.getClientRects().length > 0;
  const centre = (el) => {
    const b = el.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  };
  // Measured as the first frame is drawn: its stylesheet holds the rendering back, not the
  // parsing, so at the document's end the items may not have their places yet.
  document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => {
    const frame = [...document.querySelectorAll('[data-prerendered]')].find((f) => [...f.querySelectorAll('[data-sidebar]')].some(visible));
    if (!frame) {
      report('failed', 'no drawn frame when the document was parsed');
      return;
    }
    const item = (name) => frame.querySelector('[data-nav-item="' + name + '"]');
    const toggle = item('亮色模式') ? '亮色模式' : '暗色模式';
    report('drawn', {
      text: frame.querySelector('[data-sidebar]').textContent,
      chip: frame.querySelector('[data-character-chip]')?.dataset.characterChip ?? null,
      dark: document.documentElement.classList.contains('dark'),
      skills: centre(item('技能管理')),
      toggle: centre(item(toggle)),
    });
    const started = Date.now();
    const settle = () => {
      const live = !document.querySelector('[data-prerendered]') && document.querySelector('[data-sidebar]');
      // A press the browser dropped as the frame was swapped under it lands as the page's own
      // click on the live item.
      if (live && landed.some((l) => l.item === '技能管理') && location.hash === '#/skills' && document.documentElement.classList.contains('dark') !== (toggle === '亮色模式')) {
        report('after', { hash: location.hash, dark: document.documentElement.classList.contains('dark'), landed });
        report('done');
        return;
      }
      if (Date.now() - started > ${PATIENCE}) {
        report('failed', JSON.stringify({ live: !!live, hash: location.hash, dark: document.documentElement.classList.contains('dark'), landed }));
        return;
      }
      setTimeout(settle, 50);
    };
    settle();
  }), { once: true });
})`;

test('clicks on the drawn first frame act once the live frame is in; it shows no visibility it cannot know', async (t) => {
  const session = await desktop(t, { showCharacter: false });
  const script = join(session.box.root, 'first-frame.js');
  writeFileSync(script, probe);
  const app = launch(BIN, session.env({ TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: script }));
  session.cleanup(() => app.proc.kill('SIGKILL'));
  const { line } = await app.waitFor(/^smoke: .*"name":"(drawn|failed)"/, PATIENCE);
  const drawn = JSON.parse(line.slice('smoke: '.length));
  assert.equal(drawn.name, 'drawn', drawn.value);
  const win = await until(() => appWindows(session.display).find((w) => w.width >= 1000 && w.height >= 700), PATIENCE, 'the management window');
  // Pressed at once, one after the other, as a quick person would.
  for (const at of [drawn.value.toggle, drawn.value.skills]) x(session.display, 'xdotool', ['mousemove', String(win.x + at.x), String(win.y + at.y), 'click', '1']);
  const { line: endLine } = await app.waitFor(/^smoke: .*"name":"(done|failed)"/, PATIENCE * 2);
  const reports = Object.fromEntries(app.lines.filter((l) => l.startsWith('smoke: ')).map((l) => JSON.parse(l.slice(7))).map((r) => [r.name, r.value]));
  t.diagnostic(`page reports: ${JSON.stringify(reports)}`);
  assert.match(endLine, /"name":"done"/, endLine);

  assert.doesNotMatch(drawn.value.text, /显示中|已隐藏/);
  assert.equal(drawn.value.chip, 'unknown');
  assert.equal(reports.after.hash, '#/skills');
  assert.equal(reports.after.dark, !drawn.value.dark, 'the scheme switched');
  // Each press acted once (the scheme switched, not back again): where it landed depends on
  // the moment, the drawn frame (a button's press then handed to the live one), the live frame,
  // or the page's own click for a press the browser dropped as the frame was swapped under it.
  const toggle = drawn.value.dark ? '亮色模式' : '暗色模式';
  const landed = reports.after.landed;
  assert.equal(landed.filter((l) => l.item === toggle && !l.drawn).length, 1, JSON.stringify(landed));
  assert.equal(landed.filter((l) => l.item === '技能管理').length, 1, JSON.stringify(landed));
});
