// A page's confirm(), alert() and prompt() with a text far too long for the screen, or one
// that no line break can cut (one grapheme of 2000 code points, 1999 tabs): the dialog still
// comes up at once, fits on the screen with its buttons, and answers the page. A prompt's
// default text longer than its entry holds is cut, and the dialog says so.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  SCREEN, desktop, launch, appWindows, windowInfo, until, grab, requireTools, x,
} from './x11.mjs';

const APP = process.env.TOLVA_SMOKE_APP;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';

requireTools('Xvfb', 'xwininfo', 'xdotool', 'import', 'convert', 'dbus-daemon');

test('a page\'s dialog with a very long text fits on the screen and answers the page', async (t) => {
  const session = await desktop(t, { showCharacter: false });
  const app = launch(APP, session.env());
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.report('mgnt', 60000);
  const panel = await until(() => appWindows(session.display).find((w) => w.width === 1280 && w.height === 870),
    20000, 'the panel');

  const open = (id) => {
    try {
      return windowInfo(session.display, id).mapState === 'IsViewable';
    } catch {
      return false;  // destroyed
    }
  };
  const ask = async (button, kind, shotName, from) => {
    // The user clicks the page's button, as a page's own control would ask.
    x(session.display, 'xdotool', ['mousemove', String(panel.x + 100), String(panel.y + button), 'click', '1']);
    const shown = await app.waitFor(new RegExp(`^trace: dialog mgnt ${kind} `), 60000, from);
    const dialog = await until(() => appWindows(session.display)
      .filter((w) => w.id !== panel.id)
      .find((w) => open(w.id)), 60000, `the ${kind} dialog`);
    const info = windowInfo(session.display, dialog.id);
    mkdirSync(OUT, { recursive: true });
    grab(session.display, { x: 0, y: 0, width: SCREEN.width, height: SCREEN.height }, join(OUT, shotName));
    assert.ok(info.x >= 0 && info.y >= 0 && info.x + info.width <= SCREEN.width && info.y + info.height <= SCREEN.height,
      `the ${kind} dialog on the screen, saw ${info.width}x${info.height}+${info.x}+${info.y}`);
    assert.ok(info.height <= SCREEN.height * 0.8, `the ${kind} dialog's height ${info.height} leaves the screen room`);
    // Shown means painted: the dialog's light surface where its window is, not the panel.
    await until(() => {
      const [r, g, b] = grab(session.display, { x: info.x + 4, y: info.y + 4, width: 1, height: 1 }).at(0, 0);
      return r > 200 && g > 200 && b > 200;
    }, 60000, `the ${kind} dialog painted`);
    // 确定 is the button on the right at the dialog's foot: the user clicks it where it shows.
    x(session.display, 'xdotool', ['mousemove', String(info.x + Math.round(info.width * 0.75)),
      String(info.y + info.height - 12), 'click', '1']);
    await until(() => !open(dialog.id), 20000, `the ${kind} dialog to close`);
    return shown;
  };

  const cases = [
    { name: 'long-confirm', button: 140, kind: 'confirm', answer: true },
    { name: 'many-lines', button: 240, kind: 'alert', answer: 'closed' },
    { name: 'zalgo', button: 340, kind: 'confirm', answer: true },
    { name: 'tabs', button: 440, kind: 'confirm', answer: true },
    { name: 'long-default', button: 540, kind: 'prompt', answer: 65534, note: /note=默认文字过长，只放入了前 65534 个字符$/ },
  ];
  let from = 0;
  for (const c of cases) {
    const shown = await ask(c.button, c.kind, `dialog-${c.name}.png`, from);
    if (c.note) assert.match(shown.line, c.note, `${c.name}: the dialog says what it cut`);
    else assert.doesNotMatch(shown.line, / note=/, `${c.name}: nothing to say`);
    assert.equal((await app.report(c.name, 20000, shown.index)).value, c.answer, c.name);
    from = shown.index + 1;
  }
});
