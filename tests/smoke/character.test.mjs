// The character window of the application binary as a user meets it on a composited
// desktop: the page from the app scheme draws the figure in its theme colours on a
// transparent window, and a click on the figure opens the chat panel beside it, which grows
// the window to the right while the figure stays where it was on the screen.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  desktop, compositedDesktop, launch, appWindows, windowInfo, until, grab, requireTools, x,
} from './x11.mjs';

const BIN = process.env.TOLVA_BIN;
const TOOL = process.env.TOLVA_X11_TOOL;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xdotool', 'import', 'convert', 'dbus-daemon', 'xcompmgr');

// The page's default theme.
const MID = [0x7f, 0x77, 0xdd];
const DARK = [0x3c, 0x34, 0x89];
// Where a press lands on the figure: the middle of its body. The 80 × 120 sprite is drawn
// three times its size about its bottom centre, at the bottom of a 240 × 420 column, so
// sprite point (40, 72) is at (120, 276) in the window.
const FIGURE_BODY = { x: 120, y: 276 };
// The page acts on a single click only once a double click can no longer follow.
const CLICK_DELAY_MS = 250;
// Waits end on the pixel or the event; this bound only turns a hang into a report, long
// enough for a loaded machine.
const PATIENCE = 120000;

const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

function count(img, box, pred) {
  let n = 0;
  for (let py = box.y; py < box.y + box.height; py++) for (let px = box.x; px < box.x + box.width; px++) if (pred(img.at(px, py), px, py)) n++;
  return n;
}

// The share of a box that shows the desktop exactly as it was before any window opened.
function desktopShare(img, before, box) {
  return count(img, box, (c, px, py) => near(c, before.at(px, py), 4)) / (box.width * box.height);
}

function corners(w, h, size = 12) {
  return [
    { x: 0, y: 0, width: size, height: size },
    { x: w - size, y: 0, width: size, height: size },
    { x: 0, y: h - size, width: size, height: size },
    { x: w - size, y: h - size, width: size, height: size },
  ];
}

test('the character page draws the figure and a click on it opens the chat panel', async (t) => {
  const session = await desktop(t, { showCharacter: true });
  const { display, box } = session;
  const env = session.env();
  await compositedDesktop(session, TOOL);
  // The whole area the window may cover, open panel included.
  const area = { x: 100, y: 100, width: 600, height: 420 };
  const before = await until(() => {
    const img = grab(display, area);
    const [a, b] = [img.at(0, 0), img.at(8, 0)];
    return near(a, [0xf2, 0xc1, 0x4e], 0) && near(b, [0x2a, 0x6f, 0xdb], 0) ? img : null;
  }, PATIENCE, 'the compositor to draw the desktop');

  const app = launch(BIN, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/, PATIENCE);
  const find = (w, h) => appWindows(display).find((v) => v.width === w && v.height === h);
  // The window opens at 240 × 360; the page's start-up gives it the page's own height.
  const mainId = (await until(() => find(240, 360) ?? find(240, 420), PATIENCE, 'the character window')).id;
  const main = await until(() => {
    const i = windowInfo(display, mainId);
    return i.mapState === 'IsViewable' && i.width === 240 && i.height === 420 ? i : null;
  }, PATIENCE, 'the page to size its window to 240 × 420');
  assert.deepEqual([main.x, main.y], [area.x, area.y]);

  // The panel window opens in the middle of the screen over the character window's right
  // edge; closing it (it only hides) leaves the character alone on the desktop.
  const mgnt = await until(() => {
    const w = find(1280, 870);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, PATIENCE, 'the panel window');
  execFileSync(TOOL, ['close', mgnt.id], { env });
  await until(() => windowInfo(display, mgnt.id).mapState === 'IsUnMapped', PATIENCE, 'the panel window to hide');

  const shade = (img, colour, region) => count(img, region, (c) => near(c, colour));
  mkdirSync(OUT, { recursive: true });
  const figureShot = join(OUT, 'character-figure.png');
  let seen = {};
  const drawn = await until(() => {
    const img = grab(display, { x: main.x, y: main.y, width: 240, height: 420 }, figureShot);
    seen = {
      // Body and legs stand in the lower half, the hair in the upper one.
      mid: shade(img, MID, { x: 0, y: 210, width: 240, height: 210 }),
      dark: shade(img, DARK, { x: 0, y: 0, width: 240, height: 210 }),
      corners: Math.min(...corners(240, 420).map((c) => desktopShare(img, before, c))),
    };
    return seen.mid > 2000 && seen.dark > 2000 && seen.corners > 0.98 ? img : null;
  }, PATIENCE, 'the figure').catch(() => null);
  assert.ok(drawn, `figure colours and a transparent window expected, saw ${JSON.stringify(seen)}; see ${figureShot}`);
  t.diagnostic(`figure: ${JSON.stringify(seen)}`);

  // A single click on the figure. Nothing may happen before the double-click window is over
  // (checked only when the machine answered fast enough to look inside it).
  const pressAt = [main.x + FIGURE_BODY.x, main.y + FIGURE_BODY.y].map(String);
  const pressed = Date.now();
  x(display, 'xdotool', ['mousemove', ...pressAt, 'click', '1']);
  const early = windowInfo(display, mainId);
  const lookedAfter = Date.now() - pressed;
  t.diagnostic(`${early.width} × ${early.height} ${lookedAfter} ms after the click`);
  if (lookedAfter < CLICK_DELAY_MS - 50) {
    assert.deepEqual([early.width, early.height], [240, 420], 'the panel waited for a possible double click');
  }
  const grown = await until(() => {
    const i = windowInfo(display, mainId);
    return i.width === 600 && i.height === 420 ? i : null;
  }, PATIENCE, 'the window to grow to 600 × 420 (scale 1)');
  assert.deepEqual([grown.x, grown.y], [main.x, main.y], 'the window grew to the right; the figure did not move');

  // The panel beside the figure: its input field is painted near the bottom, above it the
  // empty message list lets the desktop through, and the figure is still in its column.
  const panelShot = join(OUT, 'character-panel.png');
  const panelBottom = { x: 250, y: 360, width: 340, height: 60 };
  const panelTop = { x: 300, y: 0, width: 300, height: 40 };
  const opened = await until(() => {
    const img = grab(display, { x: grown.x, y: grown.y, width: 600, height: 420 }, panelShot);
    seen = {
      panelPainted: 1 - desktopShare(img, before, panelBottom),
      panelTopClear: desktopShare(img, before, panelTop),
      mid: shade(img, MID, { x: 0, y: 210, width: 240, height: 210 }),
      // The send button's shadow reaches into the bottom right corner.
      corners: Math.min(...corners(600, 420).slice(0, 3).map((c) => desktopShare(img, before, c))),
    };
    return seen.panelPainted > 0.25 && seen.panelTopClear > 0.98 && seen.mid > 2000 && seen.corners > 0.98 ? img : null;
  }, PATIENCE, 'the chat panel').catch(() => null);
  assert.ok(opened, `the chat panel beside the figure expected, saw ${JSON.stringify(seen)}; see ${panelShot}`);
  t.diagnostic(`panel: ${JSON.stringify(seen)}`);

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
