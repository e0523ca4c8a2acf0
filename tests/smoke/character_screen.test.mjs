// The character window over a user's day, in the real binary: a click on the walking figure
// opens the panel and the window then stays where it is; a screen that shrinks under the
// window (xrandr), with and without a window manager, gets it back inside at once and after
// it is hidden and shown; and the right button opens no browser menu, only the edit items
// in a text field.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { desktop, launch, startWindowManager, appWindows, windowInfo, until, requireTools, x, sleep, SCREEN } from './x11.mjs';

const BIN = process.env.TOLVA_BIN;
const TOOL = process.env.TOLVA_X11_TOOL;

requireTools('Xvfb', 'xwininfo', 'xdotool', 'xprop', 'xrandr', 'dbus-daemon', 'openbox');

const CHAR_W = 240;
const PANEL_W = 360;
const WIN_H = 420;
const TOP_MARGIN = 30;
// The middle of the figure's body within its column.
const BODY = { x: 120, y: 276 };
// Waits end on what X shows; this only turns a hang into a report.
const PATIENCE = 120000;

async function startApp(t, { windowManager = false } = {}) {
  const session = await desktop(t, { showCharacter: true });
  const { display } = session;
  if (windowManager) await startWindowManager(session, PATIENCE);
  const app = launch(BIN, session.env());
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/, PATIENCE);
  const id = (await until(() => appWindows(display).find((w) => w.width === CHAR_W && w.height === WIN_H), PATIENCE, 'the character window')).id;
  const mgnt = await until(() => {
    const w = appWindows(display).find((v) => v.width === 1280);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, PATIENCE, 'the panel window');
  // The management window out of the way, so that clicks reach only the figure.
  execFileSync(TOOL, ['close', mgnt.id], { env: session.env() });
  await until(() => windowInfo(display, mgnt.id).mapState === 'IsUnMapped', PATIENCE, 'the management window to hide');
  const info = () => windowInfo(display, id);
  const xdo = (...args) => x(display, 'xdotool', args.map(String));
  const figure = (i) => [i.x + BODY.x, i.y + BODY.y];
  return { session, display, app, id, info, xdo, figure };
}

async function quit(c) {
  c.app.proc.kill('SIGTERM');
  assert.equal((await c.app.exited).code, 0);
}

const inside = (i, screen) =>
  i.x >= 0 && i.y >= TOP_MARGIN && i.x + i.width <= screen.width && i.y + i.height <= screen.height;

test('a click on the walking figure opens the panel, and the window then stays put on the screen', async (t) => {
  const c = await startApp(t);
  const start = c.info();
  c.xdo('mousemove', ...c.figure(start), 'click', '--repeat', 2, '--delay', 80, 1);
  await until(() => c.info().x > start.x + 4, PATIENCE, 'the figure to walk');
  // Where the figure is now, a moment into its walk.
  c.xdo('mousemove', ...c.figure(c.info()), 'click', 1);
  const open = await until(() => {
    const i = c.info();
    return i.width === CHAR_W + PANEL_W ? i : null;
  }, PATIENCE, 'the panel to open');
  // Read back for 30 s: the walk would have moved it within half a second.
  const moved = [];
  for (const end = Date.now() + 30000; Date.now() < end; await sleep(100)) {
    const i = c.info();
    if (i.x !== open.x || i.y !== open.y || i.width !== open.width || !inside(i, SCREEN)) moved.push(`${i.width}x${i.height}+${i.x}+${i.y}`);
  }
  assert.deepEqual(moved.slice(0, 5), [], `the window stays at ${open.x},${open.y} with the panel open`);
  await quit(c);
});

// A screen of 1200 × 800 from Xvfb's 1920 × 1080: a mode of that size on its one output.
function shrinkScreen(display) {
  const xr = (...args) => x(display, 'xrandr', args);
  xr('--newmode', '1200x800', '0', '1200', '0', '0', '0', '800', '0', '0', '0');
  xr('--addmode', 'screen', '1200x800');
  xr('--output', 'screen', '--mode', '1200x800');
}

for (const windowManager of [false, true]) {
  test(`a screen that shrinks under the window gets it back${windowManager ? ' under a window manager' : ''}, also after hide and show`, async (t) => {
    const c = await startApp(t, { windowManager });
    const small = { width: 1200, height: 800 };
    c.xdo('windowmove', c.id, 1300, 600);
    await until(() => c.info().x === 1300 && c.info().y === 600, PATIENCE, 'the window at 1300,600');
    shrinkScreen(c.display);
    const back = await until(() => {
      const i = c.info();
      return inside(i, small) ? i : null;
    }, PATIENCE, 'the window back inside the smaller screen').catch((e) => {
      const i = c.info();
      throw new Error(`${e.message}: at ${i.width}x${i.height}+${i.x}+${i.y}`);
    });
    t.diagnostic(`back at ${back.x},${back.y}`);

    // Off the screen again, then hidden and shown by the shortcut: shown inside.
    c.xdo('windowmove', c.id, 1300, 600);
    await until(() => c.info().x !== back.x, PATIENCE, 'the window moved off');
    c.xdo('key', 'super+shift+d');
    await until(() => c.info().mapState === 'IsUnMapped', PATIENCE, 'the shortcut to hide the window');
    c.xdo('key', 'super+shift+d');
    const shown = await until(() => (c.info().mapState === 'IsViewable' ? c.info() : null), PATIENCE, 'the shortcut to show the window');
    assert.ok(inside(shown, small), `shown inside the screen, at ${shown.width}x${shown.height}+${shown.x}+${shown.y}`);
    await quit(c);
  });
}

// The windows on the screen: a menu is a window of its own.
function viewable(display) {
  const ids = [];
  for (const line of x(display, 'xwininfo', ['-root', '-children']).split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+)/);
    if (!m) continue;
    try {
      if (windowInfo(display, m[1]).mapState === 'IsViewable') ids.push(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return ids;
}

test('the right button opens no browser menu over the figure or the panel, and the edit items in the input', async (t) => {
  const c = await startApp(t);
  const rightClick = async (at, what) => {
    const before = new Set(viewable(c.display));
    const from = c.app.lines.length;
    c.xdo('mousemove', ...at, 'click', 3);
    const menu = () => viewable(c.display).filter((w) => !before.has(w));
    const traced = () => c.app.lines.slice(from).find((l) => l.startsWith('trace: context menu main '));
    await until(() => traced() || menu().length > 0, PATIENCE, `the right click on ${what}`);
    return { line: traced(), menu, from };
  };
  const start = c.info();
  for (const [at, what] of [[c.figure(start), 'the figure']]) {
    const r = await rightClick(at, what);
    assert.deepEqual(r.menu(), [], `no menu over ${what}`);
    assert.equal(r.line, 'trace: context menu main none');
  }
  c.xdo('mousemove', ...c.figure(start), 'click', 1);
  const open = await until(() => {
    const i = c.info();
    return i.width === CHAR_W + PANEL_W ? i : null;
  }, PATIENCE, 'the panel to open');
  // The message list, then the input at the panel's foot.
  const list = await rightClick([open.x + CHAR_W + PANEL_W / 2, open.y + 150], 'the panel');
  assert.deepEqual(list.menu(), [], 'no menu over the panel');
  assert.equal(list.line, 'trace: context menu main none');
  const input = await rightClick([open.x + CHAR_W + 120, open.y + WIN_H - 30], 'the input');
  // The menu may be on the screen before the line that announced it has come through.
  const { line } = await c.app.waitFor(/^trace: context menu main /, PATIENCE, input.from);
  assert.equal(line, 'trace: context menu main cut,copy,paste,select-all');
  await until(() => input.menu().length > 0, PATIENCE, 'the edit menu');
  c.xdo('key', 'Escape');
  await until(() => input.menu().length === 0, PATIENCE, 'the edit menu to close');
  await quit(c);
});
