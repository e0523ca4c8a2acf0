// The page API inside real web views: the fixture pages (served by the app scheme from the
// fixture store) invoke commands, hear events, stream a channel, are refused built-in
// operations outside their grants, and cannot leave the app scheme; the character window
// is dragged with the pointer and toggled with the global shortcut.

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import {
  startXvfb, startSessionBus, makeSandbox, appEnv, launch, appWindows, windowInfo, until, requireTools, x, sleep,
} from './x11.mjs';

const APP = process.env.TOLVA_SMOKE_APP;

requireTools('Xvfb', 'xwininfo', 'xdotool', 'dbus-daemon');

test('pages talk to the native side through the page API', async (t) => {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox({ showCharacter: true });
  t.after(() => {
    bus.stop();
    xvfb.stop();
    box.cleanup();
  });
  const display = xvfb.display;
  const app = launch(APP, appEnv(display, bus, box));
  t.after(() => app.proc.kill('SIGKILL'));

  const { value: main } = await app.report('main');
  assert.equal(main.label, 'main');
  assert.deepEqual(main.hidden, { ok: true, value: false });
  assert.deepEqual(main.version, { ok: true, value: '0.1.0' });
  assert.deepEqual(main.notFound, { ok: false, error: 'Command no_such_command not found' });
  assert.deepEqual(main.missingArg, { ok: false, error: 'command set_character_visible missing required key visible' });
  assert.deepEqual(main.acl, { ok: false, error: 'Command plugin:updater|check not allowed by ACL' });
  assert.deepEqual(main.relay, { ok: true, value: null });
  assert.deepEqual(main.event, [{ n: 1 }], 'the relayed event arrived before the relay replied');
  assert.deepEqual(main.deep, { ok: false, error: 'recursion limit exceeded' });
  assert.deepEqual(main.half, { ok: true, value: null });
  assert.deepEqual(main.halves, ['cut \ufffd'], 'the half came back as U+FFFD');
  assert.deepEqual(main.stream, { ok: true, value: 'done' });
  assert.deepEqual(main.streamed, Array.from({ length: 100 }, (_, i) => i), 'every message, in order, before the reply');
  assert.deepEqual(main.badChannel, { ok: false, error: 'invalid args `onEvent` for command `smoke_stream`: invalid channel value' });
  assert.deepEqual(main.setPosition, { ok: true, value: null });
  assert.deepEqual(main.position, { ok: true, value: { x: 20, y: 150 } });
  assert.deepEqual(main.monitor, { ok: true, value: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 } });
  assert.deepEqual(main.visible, { ok: true, value: true });
  assert.equal(main.popup, null, 'no page opens a window');
  assert.equal(main.storage, 'kept');

  const { value: mgnt } = await app.report('mgnt');
  assert.equal(mgnt.label, 'mgnt');
  assert.deepEqual(mgnt.setPosition, { ok: false, error: 'Command plugin:window|set_position not allowed by ACL' });
  assert.equal(mgnt.position.ok, true);
  assert.deepEqual(mgnt.mgntVisible, { ok: true, value: true });

  // Navigation away from the app scheme by script is dropped: the page is still there.
  const { value: location } = await app.report('still-here');
  assert.equal(location, 'tolva://localhost/index.html');

  const win = await until(() => appWindows(display).find((w) => w.width === 240 && w.height === 360), 5000, 'the character window');
  assert.deepEqual([win.x, win.y], [20, 150], 'set_position moved the real window');

  // A click on a web link goes to the system browser, not into the web view.
  x(display, 'xdotool', ['mousemove', '140', '200', 'click', '1']);
  await until(() => existsSync(box.opened) && readFileSync(box.opened, 'utf8').includes('https://example.com/smoke-link'), 10000, 'the browser to be asked');
  assert.doesNotMatch(readFileSync(box.opened, 'utf8'), /scripted|popup/, 'only the clicked link was opened');

  // A drag: press in the lower half, move, release. The window follows the pointer and the
  // page hears tolva:drag-end only after the release.
  const fromLine = app.lines.length;
  x(display, 'xdotool', ['mousemove', '140', '420', 'mousedown', '1']);
  await sleep(100);
  for (let i = 1; i <= 6; i++) {
    x(display, 'xdotool', ['mousemove', String(140 + i * 10), String(420 + i * 5)]);
    await sleep(60);
  }
  await app.report('drag-start', 5000, fromLine);
  await sleep(300);
  assert.equal(app.count(/"name":"drag-end"/), 0, 'no drag-end while the button is held');
  x(display, 'xdotool', ['mouseup', '1']);
  await app.report('drag-end', 5000, fromLine);
  const moved = await until(() => {
    const w = appWindows(display).find((v) => v.width === 240 && v.height === 360);
    return w && (w.x !== 20 || w.y !== 150) ? w : null;
  }, 5000, 'the window to move');
  assert.ok(moved.x > 20 && moved.y > 150, `moved to ${moved.x},${moved.y}`);

  // The global shortcut toggles the character window.
  const beforeShortcut = app.lines.length;
  x(display, 'xdotool', ['key', 'super+shift+d']);
  await app.waitFor(/^trace: emit tolva:character-visibility false$/, 5000, beforeShortcut);
  await until(() => windowInfo(display, win.id).mapState === 'IsUnMapped', 5000, 'the character to hide');
  x(display, 'xdotool', ['key', 'super+shift+d']);
  await app.waitFor(/^trace: emit tolva:character-visibility true$/, 5000, beforeShortcut);
  await until(() => windowInfo(display, win.id).mapState === 'IsViewable', 5000, 'the character to come back');

  app.proc.kill('SIGINT');
  assert.equal((await app.exited).code, 0);
});
