// The application binary under Xvfb with a temporary home: both windows as the
// application context defines them, the pages loaded from the app scheme, the window rules
// as a user meets them, and the character window's transparency on a desktop background.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  SCREEN, startXvfb, startSessionBus, makeSandbox, appEnv, launch, appWindows, windowInfo, props,
  focusedWindow, until, grab, requireTools, x, sleep, windowTree,
} from './x11.mjs';
import { spawn, execFileSync } from 'node:child_process';

const BIN = process.env.TOLVA_BIN;
const TOOL = process.env.TOLVA_X11_TOOL;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xprop', 'xdotool', 'import', 'convert', 'dbus-daemon', 'xcompmgr');

async function environment(t, sandboxOptions) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox(sandboxOptions);
  t.after(() => {
    bus.stop();
    xvfb.stop();
    box.cleanup();
  });
  return { display: xvfb.display, env: appEnv(xvfb.display, bus, box), box };
}

function findWindows(display) {
  const wins = appWindows(display);
  const main = wins.find((w) => w.width === 240 && w.height === 360);
  const mgnt = wins.find((w) => w.width === 1280 && w.height === 870);
  return { main, mgnt };
}

test('both windows open as defined and follow the window rules', async (t) => {
  const { display, env } = await environment(t);
  const app = launch(BIN, env);
  t.after(() => app.proc.kill('SIGKILL'));

  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/);
  await app.waitFor(/^trace: page mgnt tolva:\/\/localhost\/mgnt\/index\.html$/);
  await app.waitFor(/^trace: emit tolva:mgnt-visibility true$/);

  const { main, mgnt } = await until(() => {
    const w = findWindows(display);
    return w.main && w.mgnt ? w : null;
  }, 10000, 'both windows');

  // The character window: 240 × 360 at (100, 100), frameless, with an alpha visual, on top,
  // on every workspace, without a taskbar entry; hidden at start without tolva.json.
  const mainInfo = windowInfo(display, main.id);
  assert.equal(mainInfo.depth, 32);
  assert.equal(mainInfo.mapState, 'IsUnMapped');
  assert.deepEqual([main.x, main.y], [100, 100]);
  const mainProps = props(display, main.id);
  assert.match(mainProps, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  assert.match(mainProps, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_STICKY/);
  assert.match(mainProps, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(mainProps, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);

  // The panel: centred, 1280 × 870 with a 1000 × 700 minimum, decorated, shown and focused.
  const mgntInfo = await until(() => {
    const i = windowInfo(display, mgnt.id);
    return i.mapState === 'IsViewable' ? i : null;
  }, 10000, 'the panel to show');
  assert.deepEqual([mgntInfo.x, mgntInfo.y], [(SCREEN.width - 1280) / 2, (SCREEN.height - 870) / 2]);
  const mgntProps = props(display, mgnt.id);
  assert.match(mgntProps, /program specified minimum size: 1000 by 700/);
  assert.doesNotMatch(mgntProps, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/);
  assert.doesNotMatch(mgntProps, /_NET_WM_STATE_ABOVE|_NET_WM_STATE_SKIP_TASKBAR/);
  await until(() => focusedWindow(display) === Number(mgnt.id), 10000, 'the panel to have the focus');

  // Closing the panel hides it; the program keeps running.
  const beforeClose = app.lines.length;
  execFileSync(TOOL, ['close', mgnt.id], { env });
  await app.waitFor(/^trace: emit tolva:mgnt-visibility false$/, 10000, beforeClose);
  await until(() => windowInfo(display, mgnt.id).mapState === 'IsUnMapped', 10000, 'the panel to hide');
  assert.equal(app.proc.exitCode, null);
  assert.ok(findWindows(display).mgnt, 'the panel window still exists');

  // A second launch hands over and ends with 0; the running instance shows the panel.
  const beforeSecond = app.lines.length;
  const windowCount = appWindows(display).length;
  const second = launch(BIN, env);
  const ended = await Promise.race([second.exited, sleep(15000, null, { ref: false })]);
  assert.ok(ended, 'the second launch ended');
  assert.equal(ended.code, 0);
  assert.equal(appWindows(display).length, windowCount, 'the second launch opened no window');
  await app.waitFor(/^trace: emit tolva:mgnt-visibility true$/, 10000, beforeSecond);
  await until(() => windowInfo(display, mgnt.id).mapState === 'IsViewable', 10000, 'the panel to come back');

  // SIGTERM ends the program cleanly.
  app.proc.kill('SIGTERM');
  const { code } = await app.exited;
  assert.equal(code, 0);
});

test('the character window is transparent on a desktop background', async (t) => {
  const { display, env } = await environment(t, { showCharacter: true });
  // A patterned desktop, and a compositing manager so that alpha reaches the screen.
  execFileSync(TOOL, ['desktop'], { env });
  const compositor = spawn('xcompmgr', ['-n'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  t.after(() => compositor.kill('SIGTERM'));
  // The compositing manager announces itself with a window of its own name.
  await until(() => windowTree(display).includes('"xcompmgr"'), 10000, 'the compositor');
  execFileSync(TOOL, ['desktop'], { env });  // again, as compositedDesktop does

  const region = { x: 100, y: 100, width: 240, height: 360 };
  const checker = (img) => {
    const [a, b] = [img.at(0, 0), img.at(8, 0)];
    return a[0] === 0xf2 && a[2] === 0x4e && b[0] === 0x2a && b[2] === 0xdb;
  };
  const before = await until(() => {
    const img = grab(display, region);
    return checker(img) ? img : null;
  }, 30000, 'the compositor to draw the desktop');
  const app = launch(BIN, env);
  t.after(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/);
  const { main } = await until(() => {
    const w = findWindows(display);
    return w.main && windowInfo(display, w.main.id).mapState === 'IsViewable' ? w : null;
  }, 10000, 'the character window');
  assert.equal(windowInfo(display, main.id).depth, 32);

  const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 4);
  const differing = (img) => {
    let n = 0;
    for (let py = 0; py < img.height; py++) for (let px = 0; px < img.width; px++) if (!same(img.at(px, py), before.at(px, py))) n++;
    return n;
  };
  // Where the page paints nothing, the desktop shows through: the top band of the window
  // (above the figure) matches the desktop as it was before the window opened, while the
  // figure itself is drawn. A web view that paints its background would fail the first.
  mkdirSync(OUT, { recursive: true });
  const shot = join(OUT, 'character-window.png');
  // The panel, centred, covers the character window's right-most 20 columns.
  const bandWidth = (SCREEN.width - 1280) / 2 - region.x;
  const topBand = (img) => {
    let same_ = 0;
    for (let py = 0; py < 40; py++) for (let px = 0; px < bandWidth; px++) if (same(img.at(px, py), before.at(px, py))) same_++;
    return same_ / (40 * bandWidth);
  };
  let last = { drawn: 0, top: 0 };
  const ok = await until(() => {
    const img = grab(display, region, shot);
    last = { drawn: differing(img) / (region.width * region.height), top: topBand(img) };
    return last.drawn > 0.02 && last.top > 0.98;
  }, 15000, 'the character drawn on the desktop').catch(() => false);
  assert.ok(ok, `figure drawn on ${(last.drawn * 100).toFixed(1)}% of the window, desktop through ${(last.top * 100).toFixed(1)}% of the top band; see ${shot}`);
  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
