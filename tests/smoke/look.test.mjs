// The management window as it opens, read from the screen: its first frame is its stored
// colour scheme's background (never the toolkit's light grey) until the panel's frame paints;
// and a page's confirm() is the application's own dialog, whose answer reaches the page.

import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  SCREEN, desktop, launch, appWindows, windowInfo, props, until, grab, requireTools, x, writeScenario, eachLine,
} from './x11.mjs';

const BIN = process.env.TOLVA_BIN;
const E2E = process.env.TOLVA_SMOKE_E2E;
const TOOL = process.env.TOLVA_X11_TOOL;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xprop', 'xdotool', 'import', 'convert', 'dbus-daemon');

// The panel's window is centred on the screen; the brand tile (#040404, 44 px at (20, 60))
// sits at the top of its sidebar, beside its logo; the main area on the right.
const PANEL = { x: (SCREEN.width - 1280) / 2, y: (SCREEN.height - 870) / 2 };
const TILE = [PANEL.x + 25, PANEL.y + 82];
const MAIN = [PANEL.x + 900, PANEL.y + 700];

// The screen's colours at the points, as they change, from before the program starts.
function watchPixels(session, points, ms) {
  const proc = spawn(TOOL, ['watch', String(ms), ...points.map((p) => p.join(','))], {
    env: { ...process.env, DISPLAY: session.display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  session.cleanup(() => proc.kill('SIGKILL'));
  const seen = new Map(points.map((p) => [p.join(','), []]));
  eachLine(proc.stdout, (line) => {
    const [, at, colour] = line.split(' ');
    seen.get(at)?.push(colour);
  });
  const started = new Promise((resolve) => proc.stdout.once('data', resolve));
  return { seen: (p) => seen.get(p.join(',')), started, stop: () => proc.stdin.end() };
}

for (const c of [
  { scheme: null, background: '0e0e12', surface: '131317' },
  { scheme: 'light', background: 'eeecf3', surface: 'e8e6ef' },
]) {
  test(`the panel opens in its ${c.scheme ?? 'default dark'} background until its frame paints`, async (t) => {
    const session = await desktop(t);
    if (c.scheme) {
      mkdirSync(join(session.box.home, '.tolva'), { recursive: true });
      writeFileSync(join(session.box.home, '.tolva', 'tolva.json'),
        JSON.stringify({ version: 1, ui: { theme: 'purple', showCharacter: false, colorScheme: c.scheme } }, null, 2));
    }
    const watch = watchPixels(session, [TILE, MAIN], 60000);
    await watch.started;
    const app = launch(BIN, session.env());
    session.cleanup(() => app.proc.kill('SIGKILL'));

    // The frame is on screen once the brand tile is.
    await until(() => watch.seen(TILE).includes('040404'), 40000, 'the panel\'s frame on screen')
      .catch((e) => { throw new Error(`${e.message}; tile ${watch.seen(TILE)}, main ${watch.seen(MAIN)}`); });
    const tile = watch.seen(TILE);
    const main = watch.seen(MAIN);
    // The first colour is the desktop's; from the window's first frame on, the tile's point
    // shows the background and nothing else until the tile itself.
    const beforeTile = tile.slice(1, tile.indexOf('040404'));
    assert.ok(beforeTile.length > 0 && beforeTile.every((v) => v === c.background),
      `the window's first frames in #${c.background} expected, saw ${tile.join(' ')}`);
    assert.equal(main[1], c.background, `the main area's first frame, saw ${main.join(' ')}`);
    // The panel's own first paint is in the stored scheme: its main area's surface.
    await until(() => watch.seen(MAIN).includes(c.surface), 20000, `the main area's #${c.surface}`)
      .catch((e) => { throw new Error(`${e.message}; main ${watch.seen(MAIN)}`); });
    watch.stop();
  });
}

test('a page\'s confirm() is the application\'s dialog and its answer reaches the page', async (t) => {
  const session = await desktop(t);
  const scenario = writeScenario(session.box.root, `async (steps) => {
    await steps.waitSelector('[data-sidebar]', 30000);
    await steps.report('asking');
    await steps.report('confirm-ok', window.confirm('删除这个定时任务？'));
    await steps.report('confirm-cancel', window.confirm('再删一个？'));
    await steps.report('alert', window.alert('已删除') ?? 'closed');
  }`);
  const app = launch(E2E, session.env({ TOLVA_SMOKE_SCRIPT: scenario }));
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.report('asking', 40000);
  const panel = await until(() => appWindows(session.display).find((w) => w.width === 1280 && w.height === 870), 10000, 'the panel');

  // The dialog: its own top-level window, titled with the application's name, on top of the
  // panel; the buttons as the dialog holds them. Return chooses 确定, Escape 取消.
  const answer = async (kind, buttons, key, shotName, from) => {
    const shown = await app.waitFor(new RegExp(`^trace: dialog mgnt ${kind} title=Tolva AI buttons=${buttons}$`), 20000, from);
    const dialog = await until(() => appWindows(session.display)
      .filter((w) => w.id !== panel.id && w.width < 1000)
      .find((w) => windowInfo(session.display, w.id).mapState === 'IsViewable'), 10000, `the ${kind} dialog`);
    assert.match(props(session.display, dialog.id), new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${panel.id}`));
    mkdirSync(OUT, { recursive: true });
    const info = windowInfo(session.display, dialog.id);
    grab(session.display, { x: info.x, y: info.y, width: info.width, height: info.height }, join(OUT, shotName));
    x(session.display, 'xdotool', ['windowfocus', '--sync', dialog.id]);
    x(session.display, 'xdotool', ['key', key]);
    const open = () => {
      try {
        return windowInfo(session.display, dialog.id).mapState === 'IsViewable';
      } catch {
        return false;  // destroyed
      }
    };
    await until(() => !open(), 10000, `the ${kind} dialog to close`);
    return shown.index;
  };
  let at = await answer('confirm', '取消,确定', 'Return', 'dialog-confirm.png', 0);
  assert.equal((await app.report('confirm-ok', 10000, at)).value, true);
  at = await answer('confirm', '取消,确定', 'Escape', 'dialog-confirm-2.png', at + 1);
  assert.equal((await app.report('confirm-cancel', 10000, at)).value, false);
  at = await answer('alert', '确定', 'Return', 'dialog-alert.png', at + 1);
  assert.equal((await app.report('alert', 10000, at)).value, 'closed');
});
