// The character window as a user moves it and opens and closes its chat panel, in the real
// binary on a composited desktop: the window goes back to the figure's own size whichever
// side the panel opened on and at any scale, a click beside the figure then reaches the
// window under it, every drag in a row moves the window, and a throw keeps going after the
// release and ends inside the screen.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  desktop, compositedDesktop, launch, startWindowManager, appWindows, windowInfo, until, grab, requireTools, x, sleep, SCREEN,
} from './x11.mjs';

const BIN = process.env.TOLVA_BIN;
const TOOL = process.env.TOLVA_X11_TOOL;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xdotool', 'xprop', 'import', 'convert', 'dbus-daemon', 'xcompmgr', 'openbox');

// Logical pixels of the page: the figure's column, the panel beside it, the window's height.
const CHAR_W = 240;
const PANEL_W = 360;
const WIN_H = 420;
// The middle of the figure's body within its column, and the panel's close button (10 px
// in from the panel's top corner beside the figure, 22 px across).
const BODY = { x: 120, y: 276 };
const CLOSE = { fromFigure: 21, y: 21 };
// Bounds the fling keeps the window in: 30 px free at the top, the whole column inside.
const TOP_MARGIN = 30;
// Waits end on what the user would see; this only turns a hang into a report.
const PATIENCE = 120000;

const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

async function startApp(t, { scale = 1, windowManager = false, composited = true } = {}) {
  const session = await desktop(t, { showCharacter: true });
  const { display } = session;
  if (windowManager) await startWindowManager(session, PATIENCE);
  let before = null;
  if (composited) {
    await compositedDesktop(session, TOOL);
    before = await until(() => {
      const img = grab(display, { x: 0, y: 0, width: SCREEN.width, height: SCREEN.height });
      return near(img.at(0, 0), [0xf2, 0xc1, 0x4e], 0) ? img : null;
    }, PATIENCE, 'the desktop');
  }
  const app = launch(BIN, session.env(scale === 1 ? {} : { GDK_SCALE: String(scale) }));
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/, PATIENCE);
  const s = scale;
  const id = (await until(() => appWindows(display).find((w) => w.width === CHAR_W * s && w.height === WIN_H * s), PATIENCE, 'the character window')).id;
  const mgnt = await until(() => {
    const w = appWindows(display).find((v) => v.width === 1280 * s || v.width === 1280);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, PATIENCE, 'the panel window');
  const info = () => windowInfo(display, id);
  const xdo = (...args) => x(display, 'xdotool', args.map(String));
  // The window at a size (physical pixels), and where it is then.
  const sized = (width, what) =>
    until(() => {
      const i = info();
      return i.mapState === 'IsViewable' && i.width === width && i.height === WIN_H * s ? i : null;
    }, PATIENCE, what);
  const figure = (i, offset = 0) => [i.x + offset + BODY.x * s, i.y + BODY.y * s];
  // The panel's input row is painted at its bottom once the panel has slid in.
  const panelShown = (i, panelX, shot) =>
    until(() => {
      const img = grab(display, { x: i.x, y: i.y, width: i.width, height: i.height }, shot);
      const box = { x: panelX + 10 * s, y: (WIN_H - 56) * s, width: (PANEL_W - 20) * s, height: 50 * s };
      let painted = 0;
      for (let py = box.y; py < box.y + box.height; py += s)
        for (let px = box.x; px < box.x + box.width; px += s) if (!near(img.at(px, py), before.at(i.x + px, i.y + py), 4)) painted++;
      return painted / ((box.width / s) * (box.height / s)) > 0.25;
    }, PATIENCE, `the panel painted (${shot})`);
  const dragEnds = () => app.count(/^trace: emit tolva:drag-end null$/);
  return { session, display, app, id, mgnt, info, xdo, sized, figure, panelShown, dragEnds, s };
}

// Opens the panel with a click on the figure, waits until the user sees it, closes it with
// its × and reads the window's size back from X; the figure never moves on the screen.
async function openAndClose(c, side, shot) {
  const { s } = c;
  const start = c.info();
  const figureX = start.x;
  c.xdo('mousemove', ...c.figure(start), 'click', 1);
  const open = await c.sized((CHAR_W + PANEL_W) * s, `the window to grow for the panel on the ${side}`);
  const expectX = side === 'right' ? figureX : figureX - PANEL_W * s;
  assert.deepEqual([open.x, open.y], [expectX, start.y], `panel on the ${side}: the figure stays where it was`);
  const panelX = side === 'right' ? CHAR_W * s : 0;
  await c.panelShown(open, panelX, shot);
  const closeX = side === 'right' ? CHAR_W * s + CLOSE.fromFigure : (PANEL_W - CLOSE.fromFigure) * s;
  c.xdo('mousemove', open.x + closeX, open.y + CLOSE.y * s, 'click', 1);
  const closed = await c.sized(CHAR_W * s, `the window to shrink back after the panel on the ${side} closed`);
  assert.deepEqual([closed.x, closed.y], [figureX, start.y], `panel on the ${side} closed: the figure is where it was`);
  const hints = x(c.display, 'xprop', ['-id', c.id, 'WM_NORMAL_HINTS']);
  assert.match(hints, new RegExp(`program specified maximum size: ${CHAR_W * s} by ${WIN_H * s}`));
}

for (const scale of [1, 2]) {
  test(`opening and closing the panel on either side leaves the window ${CHAR_W} × ${WIN_H} at scale ${scale}`, async (t) => {
    const c = await startApp(t, { scale });
    execFileSync(TOOL, ['close', c.mgnt.id], { env: c.session.env() });
    await until(() => windowInfo(c.display, c.mgnt.id).mapState === 'IsUnMapped', PATIENCE, 'the panel window to hide');
    mkdirSync(OUT, { recursive: true });
    // Left half of the screen: the panel opens to the right.
    await openAndClose(c, 'right', join(OUT, `character-moves-right-x${scale}.png`));
    // Right half: to the left, and the window moves left by the panel's width and back.
    c.xdo('windowmove', c.id, 1300, c.info().y);
    await until(() => c.info().x === 1300, PATIENCE, 'the window on the right half');
    await openAndClose(c, 'left', join(OUT, `character-moves-left-x${scale}.png`));
    // And once more on the same side: nothing is left over from the first time.
    await openAndClose(c, 'left', join(OUT, `character-moves-left2-x${scale}.png`));
    c.app.proc.kill('SIGTERM');
    assert.equal((await c.app.exited).code, 0);
  });
}

// The empty list's line ends in a sparkle emoji: with a colour emoji font it is drawn in
// gold, without one as a box in the line's own dim purple. Without a compositor the window's
// transparent parts are black, so the glyph's own colours are what shows.
test('the empty chat list draws its sparkle emoji as a colour glyph', async (t) => {
  const c = await startApp(t, { scale: 2, composited: false });
  const { s } = c;
  execFileSync(TOOL, ['close', c.mgnt.id], { env: c.session.env() });
  await until(() => windowInfo(c.display, c.mgnt.id).mapState === 'IsUnMapped', PATIENCE, 'the panel window to hide');
  c.xdo('mousemove', ...c.figure(c.info()), 'click', 1);
  const open = await c.sized((CHAR_W + PANEL_W) * s, 'the panel to open');
  mkdirSync(OUT, { recursive: true });
  const shot = join(OUT, 'character-moves-empty-list.png');
  // The line sits in the middle of the list, the sparkle in its right half.
  const box = { x: open.x + (CHAR_W + PANEL_W / 2) * s, y: open.y + 120 * s, width: (PANEL_W / 2) * s, height: 140 * s };
  let gold = 0;
  const drawn = await until(() => {
    const img = grab(c.display, box, shot);
    gold = 0;
    for (let py = 0; py < box.height; py++)
      for (let px = 0; px < box.width; px++) {
        const [r, g, b] = img.at(px, py);
        if (r > 40 && r > 2 * b && g > r / 3) gold++;
      }
    return gold > 20;
  }, PATIENCE, 'the sparkle').catch(() => false);
  assert.ok(drawn, `a gold sparkle expected beside the empty list's text, saw ${gold} gold pixels; see ${shot}`);
  c.app.proc.kill('SIGTERM');
  assert.equal((await c.app.exited).code, 0);
});

const activeWindow = (display) => {
  const m = x(display, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).match(/window id # (0x[0-9a-f]+)/);
  return m ? Number(m[1]) : 0;
};

// A person's drag: press, move in small steps ([dx, dy, pause ms]), optionally hold still,
// release. Returns where the pointer was let go. The pointer stops at the screen's top and
// left edges, as a real one does (and xdotool takes no negative position).
// A flick ([dx, dy, pause ms] steps) ends with the release in the same stroke.
async function humanDrag(c, from, steps, { holdMs = 0, flick = [] } = {}) {
  let [px, py] = from;
  c.xdo('mousemove', px, py, 'mousedown', 1);
  await sleep(80);
  for (const [dx, dy, ms = 30] of steps) {
    px = Math.max(0, px + dx);
    py = Math.max(0, py + dy);
    c.xdo('mousemove', px, py);
    await sleep(ms);
  }
  if (holdMs) await sleep(holdMs);
  const stroke = [];
  for (const [dx, dy, ms] of flick) {
    px = Math.max(0, px + dx);
    py = Math.max(0, py + dy);
    stroke.push('mousemove', px, py, 'sleep', ms / 1000);
  }
  c.xdo(...stroke, 'mouseup', 1);
  return [px, py];
}

const repeat = (n, step) => Array.from({ length: n }, () => step);

test('under a window manager: clicks beside the closed panel, six drags in a row and a throw', async (t) => {
  const c = await startApp(t, { windowManager: true });
  const { display } = c;
  mkdirSync(OUT, { recursive: true });

  // The panel opens over the management window and closes again; a click beside the figure
  // then lands on the management window, which takes the focus.
  const start = c.info();
  const mgntBox = windowInfo(display, c.mgnt.id);
  const beside = [start.x + CHAR_W + 120, start.y + 200];
  assert.ok(beside[0] > mgntBox.x && beside[1] > mgntBox.y, 'the point beside the figure is over the management window');
  await openAndClose(c, 'right', join(OUT, 'character-moves-wm-panel.png'));
  await until(() => activeWindow(display) === Number(c.id), PATIENCE, 'the character window to be active');
  c.xdo('mousemove', ...beside, 'click', 1);
  await until(() => activeWindow(display) === Number(c.mgnt.id), PATIENCE, 'the click beside the figure to reach the management window');

  // Six drags in a row at a person's pace, each ending still: six moves, six drag ends, and
  // never a click that opens the panel. The width is watched all along.
  const widths = [];
  let watching = true;
  c.session.cleanup(() => (watching = false));
  const watcher = (async () => {
    while (watching) {
      widths.push({ at: Date.now(), width: c.info().width });
      await sleep(40);
    }
  })().catch(() => {});
  for (let n = 1; n <= 6; n++) {
    const at = c.info();
    const ends = c.dragEnds();
    await humanDrag(c, c.figure(at), repeat(8, [10, 8]), { holdMs: 150 });
    await until(() => c.dragEnds() > ends, PATIENCE, `drag ${n} to end`);
    const moved = await until(() => {
      const i = c.info();
      return i.x !== at.x || i.y !== at.y ? i : null;
    }, PATIENCE, `drag ${n} to move the window`);
    assert.equal(c.dragEnds(), ends + 1, `drag ${n}: one drag end`);
    t.diagnostic(`drag ${n}: ${at.x},${at.y} → ${moved.x},${moved.y}`);
    // Quick strokes, as a person nudges the figure: the next press comes within the
    // double-click time of this release.
    await sleep(100);
  }
  // A plain click still opens the panel. The page takes no click in the half second after a
  // drag, which also gives a click the last drag might have made its time to show.
  await sleep(700);
  const afterDrags = c.info();
  const clickedAt = Date.now();
  c.xdo('mousemove', ...c.figure(afterDrags), 'click', 1);
  const reopened = await c.sized(CHAR_W + PANEL_W, 'a click after the drags to open the panel');
  watching = false;
  await watcher;
  const wide = widths.filter((w) => w.at < clickedAt && w.width !== CHAR_W);
  assert.deepEqual(wide, [], 'no drag opened the panel');
  // A drag on the figure closes the panel at once.
  const ends0 = c.dragEnds();
  await humanDrag(c, c.figure(reopened), repeat(8, [-10, -8]), { holdMs: 150 });
  await until(() => c.dragEnds() > ends0, PATIENCE, 'the drag with the panel open to end');
  await c.sized(CHAR_W, 'the drag to close the panel');

  // A drop half off the left edge, held still before the release: pulled back inside.
  const ends = c.dragEnds();
  const here = c.info();
  await humanDrag(c, c.figure(here), repeat(30, [-Math.ceil((here.x + CHAR_W / 2) / 30), 0]), { holdMs: 300 });
  await until(() => c.dragEnds() > ends, PATIENCE, 'the drop to end');
  const pulled = await until(() => {
    const i = c.info();
    return i.x === 0 ? i : null;
  }, PATIENCE, 'the window pulled back inside the left edge');
  t.diagnostic(`dropped at the left edge, now at ${pulled.x},${pulled.y}`);

  // A throw: a slow drag of 1.5 s, then a flick to the right and the release in motion. The
  // window flies on after the release, and never leaves the screen.
  // The page reads the release speed from the window's last three positions, sampled every
  // 16 ms; a machine too busy to sample between the flick and the release sees the window
  // already still, and the throw drops it where it was let go, as a pause before letting go
  // would. A person flicks again: up to three throws, and one of them must fly.
  const maxX = SCREEN.width - CHAR_W;
  const maxY = SCREEN.height - WIN_H;
  const track = [];
  watching = true;
  const tracker = (async () => {
    while (watching) {
      const i = c.info();
      track.push([i.x, i.y]);
      await sleep(16);
    }
  })().catch(() => {});
  // Until two looks 400 ms apart see the window in the same place.
  const atRest = async (what) => {
    let last = c.info();
    return until(async () => {
      await sleep(400);
      const i = c.info();
      const still = i.y === last.y && i.x === last.x;
      last = i;
      return still ? i : null;
    }, PATIENCE, what);
  };
  let flown = null;
  for (let attempt = 1; attempt <= 3 && !flown; attempt++) {
    // From the left edge, so that the flick to the right has room to fly.
    const start = await until(() => {
      const i = c.info();
      if (i.x !== 0) c.xdo('windowmove', c.id, 0, i.y);
      return i.x === 0 ? i : null;
    }, PATIENCE, 'the window at the left edge');
    const throwEnds = c.dragEnds();
    const from = c.figure(start);
    const tracked = track.length;
    // 50 slow steps of 30 ms, then six fast ones of 16 ms with the release at the end.
    const slow = repeat(50, [2, 0, 30]);
    const flick = repeat(6, [45, 0, 16]);
    const letGo = await humanDrag(c, from, slow, { flick });
    await until(() => c.dragEnds() > throwEnds, PATIENCE, `throw ${attempt} to end`);
    const atRelease = c.info();
    const rest = await atRest(`the window to come to rest after throw ${attempt}`);
    const far = Math.max(...track.slice(tracked).map(([tx]) => tx));
    t.diagnostic(`throw ${attempt}: pointer ${from[0]} → ${letGo[0]}; window released at ${atRelease.x}, went as far as ${far}, rests at ${rest.x},${rest.y}`);
    if (far >= atRelease.x + 200) flown = rest;
  }
  watching = false;
  await tracker;
  assert.ok(flown, 'one of three throws flew on after the release');
  const outside = track.filter(([tx, ty]) => tx < 0 || tx > maxX || ty < 0 || ty > maxY + 1);
  assert.ok(flown.x >= 0 && flown.x <= maxX && flown.y >= TOP_MARGIN && flown.y <= maxY, `rests inside the screen: ${flown.x},${flown.y}`);
  assert.deepEqual(outside, [], 'the window never left the screen');

  c.app.proc.kill('SIGTERM');
  assert.equal((await c.app.exited).code, 0);
});
