// The application binary's tray icon as a desktop panel meets it: a tray host (the
// StatusNotifierWatcher) on a private session bus receives the item's registration, reads
// the item and its menu, and chooses menu entries — which reach the real windows and pages,
// and end the program.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  desktop, launch, appWindows, windowInfo, until, grab, requireTools, sleep,
} from './x11.mjs';

const BIN = process.env.TOLVA_BIN;
const HOST = process.env.TOLVA_TRAY_HOST;

requireTools('Xvfb', 'xwininfo', 'import', 'convert', 'dbus-daemon');

const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

// Each entry as the host would draw it: its properties exactly (the menu library leaves out
// the ones at their default, so a check mark, a shortcut or a disabled entry would show
// here) and its children.
const entry = (node) => (node.children.length ? { props: node.props, children: node.children.map(entry) } : node.props);

test('the tray icon registers with the host, shows its menu, and its entries act', async (t) => {
  const session = await desktop(t);
  const { box } = session;
  const { display } = session;
  const env = session.env();

  const host = launch(HOST, env, ['watch']);
  session.cleanup(() => host.proc.kill('SIGKILL'));
  await host.waitFor(/^\{"watcher":"owned"\}$/, 10000);

  const app = launch(BIN, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  const { line } = await host.waitFor(/^\{"registered":/, 20000);
  const reg = JSON.parse(line);
  assert.match(reg.registered, new RegExp(`^org\\.kde\\.StatusNotifierItem-${app.proc.pid}-\\d+$`), 'registered by the program itself');
  const item = () => JSON.parse(execFileSync(HOST, ['item', reg.dest, reg.path], { env, encoding: 'utf8' }));

  // The icon at start: no text beside it, no tooltip, a menu that opens on a left click.
  const first = item();
  const click = (id) => execFileSync(HOST, ['click', reg.dest, first.menu, String(id)], { env });
  assert.deepEqual(
    { id: first.id, title: first.title, label: first.label, tooltip: first.tooltip, status: first.status, itemIsMenu: first.itemIsMenu },
    { id: 'tolva-tray', title: '', label: '', tooltip: '', status: 'Active', itemIsMenu: true },
  );
  const menu = first.layout.children;
  assert.deepEqual(menu.map(entry), [
    { label: '打开主面板' },
    { type: 'separator' },
    {
      props: { 'children-display': 'submenu', label: '🎨 主题色' },
      children: ['  星空紫', '  极光绿', '  珊瑚橙', '  玫瑰粉', '  海洋蓝', '  赛博朋克'].map((label) => ({ label })),
    },
    { type: 'separator' },
    { label: '显示/隐藏托托' },
    { label: '退出 Tolva AI' },
  ]);
  const [, , themes, , toggle, quit] = menu;

  // "显示/隐藏托托" shows the character window (hidden at start without settings) and
  // resets the unread indicator.
  const main = await until(() => appWindows(display).find((w) => w.width === 240 && (w.height === 360 || w.height === 420)), 15000, 'the character window');
  assert.equal(windowInfo(display, main.id).mapState, 'IsUnMapped');
  const beforeToggle = app.lines.length;
  click(toggle.id);
  await app.waitFor(/^trace: emit tolva:character-visibility true$/, 10000, beforeToggle);
  const shown = await until(() => {
    const i = windowInfo(display, main.id);
    return i.mapState === 'IsViewable' && i.width === 240 && i.height === 420 ? i : null;
  }, 10000, 'the character window to show at the page size');
  await until(() => item().tooltip === 'Tolva AI', 5000, 'the tooltip "Tolva AI"');
  assert.equal(item().label, '');

  // A theme entry reaches the page: the figure is repainted in that theme. (No compositing
  // manager here: opaque pixels reach the screen as they are.)
  const figure = { x: shown.x, y: shown.y + 210, width: 240, height: 210 };
  const midPixels = (colour) => {
    const img = grab(display, figure);
    let n = 0;
    for (let py = 0; py < img.height; py++) for (let px = 0; px < img.width; px++) if (near(img.at(px, py), colour)) n++;
    return n;
  };
  const PURPLE = [0x7f, 0x77, 0xdd];
  const GREEN = [0x1d, 0x9e, 0x75];
  await until(() => midPixels(PURPLE) > 2000, 30000, 'the figure in purple');
  assert.equal(themes.children[1].props.label, '  极光绿');
  const beforeTheme = app.lines.length;
  click(themes.children[1].id);
  await app.waitFor(/^trace: emit theme-change <string>$/, 10000, beforeTheme);
  // Limits, not waits: under a fully parallel run the software-rendered page can take many
  // seconds to paint again.
  await until(() => midPixels(GREEN) > 2000 && midPixels(PURPLE) === 0, 30000, 'the figure in green');

  // "退出 Tolva AI" ends the program with 0 while its windows are shown.
  click(quit.id);
  const ended = await Promise.race([app.exited, sleep(15000, null, { ref: false })]);
  assert.ok(ended, 'the program ended after "退出 Tolva AI"');
  assert.deepEqual(ended, { code: 0, signal: null });
});
