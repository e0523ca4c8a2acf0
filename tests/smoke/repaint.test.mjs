// What leaves the transparent character window leaves the screen: on a composited desktop a
// page shows a half-transparent hint that slides in and an input box with a shadow, then
// replaces the hint with a message and takes the box away; where they were, the desktop
// shows through again, with nothing of the old frames left on it.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  desktop, compositedDesktop, launch, appWindows, windowInfo, until, grab, requireTools, x,
} from './x11.mjs';

const APP = process.env.TOLVA_SMOKE_REPAINT;
const TOOL = process.env.TOLVA_X11_TOOL;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xdotool', 'import', 'convert', 'dbus-daemon', 'xcompmgr');

const MESSAGE = [0x7f, 0x77, 0xdd];
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

function share(img, box, pred) {
  let n = 0;
  for (let py = box.y; py < box.y + box.height; py++) for (let px = box.x; px < box.x + box.width; px++) if (pred(img.at(px, py), px, py)) n++;
  return n / (box.width * box.height);
}

const grow = (r, by) => ({ x: r.x - by, y: r.y - by, width: r.width + 2 * by, height: r.height + 2 * by });

// Each wait is for a pixel or an event; its bound only turns a thing that never comes into a
// message, so it is far beyond what a loaded machine takes (CTest's limit is the test's own).
const NEVER = 90000;

// The fixture's report, or the program's end if it goes first.
async function reportOrExit(app, name, from = 0) {
  const ended = app.exited.then(({ code, signal }) => {
    throw new Error(`the program ended (${signal ?? code}) before its "${name}" report:\n${app.lines.join('\n')}`);
  });
  return Promise.race([app.report(name, NEVER, from), ended]);
}

test('content taken off the transparent window leaves no trace on the screen', async (t) => {
  const session = await desktop(t, { showCharacter: true });
  const { display, box } = session;
  const env = session.env();
  await compositedDesktop(session, TOOL);
  // The character window's place on the desktop.
  const area = { x: 100, y: 100, width: 240, height: 360 };
  const before = await until(() => {
    const img = grab(display, area);
    return near(img.at(0, 0), [0xf2, 0xc1, 0x4e], 0) && near(img.at(8, 0), [0x2a, 0x6f, 0xdb], 0) ? img : null;
  }, NEVER, 'the compositor to draw the desktop');
  const behind = (img, b) => share(img, b, (c, px, py) => near(c, before.at(px, py), 4));

  const app = launch(APP, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  const { value: shown } = await reportOrExit(app, 'shown');
  const main = await until(() => {
    const w = appWindows(display).find((v) => v.width === 240 && v.height === 360);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, NEVER, 'the character window');
  assert.deepEqual([main.x, main.y], [area.x, area.y]);
  // The panel window opens over the character window's right edge; it only hides on close.
  const mgnt = await until(() => {
    const w = appWindows(display).find((v) => v.width === 1280 && v.height === 870);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, NEVER, 'the panel window');
  execFileSync(TOOL, ['close', mgnt.id], { env });
  await until(() => windowInfo(display, mgnt.id).mapState === 'IsUnMapped', NEVER, 'the panel window to hide');

  // The hint sits in the middle of the list; both it and the box are on the screen.
  const hint = { x: shown.list.x + 45, y: shown.list.y + 75, width: 150, height: 90 };
  mkdirSync(OUT, { recursive: true });
  const shownShot = join(OUT, 'repaint-shown.png');
  let seen = {};
  const painted = await until(() => {
    const img = grab(display, area);
    seen = { hint: 1 - behind(img, hint), input: 1 - behind(img, shown.input) };
    return seen.hint > 0.95 && seen.input > 0.9 ? img : null;
  }, NEVER, 'the hint and the input box').catch(() => grab(display, area, shownShot) && null);
  assert.ok(painted, `the hint and the input box on the screen expected, saw ${JSON.stringify(seen)}; see ${shownShot}`);

  // A press in an empty part of the window: the message replaces the hint, the box goes.
  const from = app.lines.length;
  x(display, 'xdotool', ['mousemove', String(area.x + 120), String(area.y + 250), 'click', '1']);
  const { value: removed } = await reportOrExit(app, 'removed', from);
  assert.equal(removed.empty, false, 'the list holds the message');

  // The message is painted (the view drew a new frame), and everything the hint's slide and
  // the box's shadow covered is the desktop again.
  const message = removed.message;
  const hintPath = { x: hint.x - 24, y: hint.y - 4, width: hint.width + 48, height: hint.height + 8 };
  const boxShadow = grow(shown.input, 16);
  const removedShot = join(OUT, 'repaint-removed.png');
  const cleared = await until(() => {
    const img = grab(display, area);
    seen = {
      message: share(img, message, (c) => near(c, MESSAGE, 6)),
      hint: behind(img, hintPath),
      input: behind(img, boxShadow),
    };
    return seen.message > 0.95 && seen.hint > 0.999 && seen.input > 0.999 ? img : null;
  }, NEVER, 'the hint and the box to leave the screen').catch(() => grab(display, area, removedShot) && null);
  assert.ok(cleared, `the desktop where the hint and the box were expected, saw ${JSON.stringify(seen)}; see ${removedShot}`);

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
