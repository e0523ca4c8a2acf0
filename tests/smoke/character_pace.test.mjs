// The idle figure in the real character window, read from the screen: the figure bobs and
// its eyes close to a tenth of their height at each blink, and both go on after the window
// was hidden and shown again and after a theme change. The page's timer steps the idle
// animations instead of the engine, so what reaches the screen is what the timer wrote.
//
// The test drives the page as the tray would (hide, show, a theme), through a page script
// that asks a loopback server of the test for its next step; it watches one column of pixels
// through the left eye.

import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { compositedDesktop, desktop, eachLine, launch, requireTools, until, windowInfo, appWindows, writeScenario } from './x11.mjs';

const E2E = process.env.TOLVA_SMOKE_E2E;
const TOOL = process.env.TOLVA_X11_TOOL;

requireTools('Xvfb', 'xwininfo', 'dbus-daemon', 'xcompmgr');

// Waits end on the pixel; this bound only turns a hang into a report.
const PATIENCE = 120000;
// The eyes' colour in the default theme and in the one the test switches to.
const EYE = { purple: [0x26, 0x21, 0x5c], green: [0x04, 0x34, 0x2c] };
// The left eye is the sprite's 8 × 8 rectangle at (28, 28); the 80 × 120 sprite is drawn three
// times its size about its bottom centre, at the bottom of the 240 × 420 window: 24 × 24 px at
// (84, 144) when the figure rests, up to 6 px higher as it bobs.
const COLUMN = 96;
const ROWS = Array.from({ length: 40 }, (_, i) => 134 + i);
const FULL = 20;
// A tenth of 24 px is 2 or 3 rows on the screen; a quarter would be 5 or 6.
const CLOSED = 3;

const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const rgb = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));

// The pages' next step: each request of the page script is answered with the step the test
// queued, or with "wait" after a while (the page's fetch gives up after ten seconds).
function stepServer(session) {
  const queued = [];
  let pending = null;
  const server = createServer((req, res) => {
    const answer = (body) => {
      clearTimeout(timer);
      pending = null;
      res.end(body);
    };
    const timer = setTimeout(() => answer('wait'), 5000);
    pending = answer;
    if (queued.length) answer(queued.shift());
  });
  session.cleanup(() => server.close());
  return {
    listening: new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    send(step) {
      if (pending) pending(step);
      else queued.push(step);
    },
  };
}

// Every state of the eye's column the screen showed, as tolva-x11-tool reports its changes.
function watchEye(session, origin) {
  const x = origin.x + COLUMN;
  const points = ROWS.map((y) => `${x},${origin.y + y}`);
  const proc = spawn(TOOL, ['watch', String(30 * 60000), ...points], {
    env: { ...process.env, DISPLAY: session.display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  session.cleanup(() => proc.kill('SIGKILL'));
  const colours = ROWS.map(() => [0, 0, 0]);
  const states = [];
  eachLine(proc.stdout, (line) => {
    const [, at, hex] = line.split(' ');
    const i = points.indexOf(at);
    if (i < 0) return;
    colours[i] = rgb(hex);
    states.push(colours.slice());
  });
  return { states, stop: () => proc.stdin.end() };
}

// What the column shows of the eye in colour `eye`: how many rows, the highest one.
function eyeOf(column, eye) {
  const rows = column.flatMap((c, i) => (near(c, eye) ? [ROWS[i]] : []));
  return { rows: rows.length, top: rows[0] ?? null };
}

// From `from` on: the figure moving (the whole eye seen at two heights) and blinking to a
// tenth, counted only once the whole eye was on screen in that colour (a repaint that the
// column's reading straddles can show a part of the eye).
function paced(watch, from, eye) {
  const seen = watch.states.slice(from).map((c) => eyeOf(c, eye));
  const start = seen.findIndex((e) => e.rows >= FULL);
  if (start < 0) return { ok: false, why: 'no whole eye yet' };
  const after = seen.slice(start);
  const heights = new Set(after.filter((e) => e.rows >= FULL).map((e) => e.top));
  const shut = Math.min(...after.filter((e) => e.rows > 0).map((e) => e.rows));
  return { ok: heights.size >= 2 && shut <= CLOSED, why: `eye tops ${[...heights].join(',')}, fewest rows ${shut}` };
}

test('the idle figure moves and blinks shut on screen, also after a hide and show and a theme change', async (t) => {
  const session = await desktop(t, { showCharacter: true });
  await compositedDesktop(session, TOOL);
  const steps = stepServer(session);
  const port = await steps.listening;
  const scenario = writeScenario(
    session.box.root,
    `async (s) => {
    for (;;) {
      const { body } = await tolva.invoke('smoke_http_get', { url: 'http://127.0.0.1:${port}/next' });
      if (body === 'end') return;
      if (body === 'hide' || body === 'show') await tolva.invoke('set_character_visible', { visible: body === 'show' });
      else if (body.startsWith('theme:')) await tolva.event.emit('theme-change', body.slice('theme:'.length));
    }
  }`,
    'main',
  );
  const app = launch(E2E, session.env({ TOLVA_SMOKE_SCRIPT: scenario }));
  session.cleanup(() => app.proc.kill('SIGKILL'));
  const id = (await until(() => appWindows(session.display).find((w) => w.width === 240 && w.height === 420), PATIENCE, 'the character window'))
    .id;
  const origin = await until(
    () => {
      const i = windowInfo(session.display, id);
      return i.mapState === 'IsViewable' ? i : null;
    },
    PATIENCE,
    'the character window on screen',
  );
  const watch = watchEye(session, origin);
  const expectPaced = async (from, eye, what) => {
    let last = null;
    await until(
      () => {
        last = paced(watch, from, eye);
        return last.ok;
      },
      PATIENCE,
      what,
    ).catch((e) => {
      throw new Error(`${e.message}: ${last?.why}`);
    });
  };

  await expectPaced(0, EYE.purple, 'the figure moving and blinking');

  let from = watch.states.length;
  steps.send('hide');
  await until(() => watch.states.slice(from).some((c) => eyeOf(c, EYE.purple).rows === 0), PATIENCE, 'the figure hidden');
  from = watch.states.length;
  steps.send('show');
  await expectPaced(from, EYE.purple, 'the figure moving and blinking after it was shown again');

  from = watch.states.length;
  steps.send('theme:green');
  await expectPaced(from, EYE.green, 'the figure moving and blinking in the green theme');

  steps.send('end');
  await app.report('done', PATIENCE);
  watch.stop();
  assert.equal(app.count(/^smoke: .*"name":"failed"/), 0, app.lines.join('\n'));
});
