// Steps a user takes in a page, played inside the real web view: find what is shown by its
// text, click it, type into a field. Every wait has a limit and says what it waited for.
const steps = (() => {
  const report = (name, value = null) => tolva.invoke('smoke_report', { name, value });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(fn, ms, what) {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
      await sleep(50);
    }
  }
  // The panel's document carries a drawn copy of its frame, whose presses take effect only
  // once the panel's code has taken its place; the steps act on the live frame.
  const visible = (el) => !el.closest('[data-prerendered]') && !!(el.offsetParent || el.getClientRects().length);
  // The innermost visible element whose own text is `text` (a string: trimmed equality; a
  // RegExp: a match).
  function findText(text, root = document, selector = '*') {
    const hit = (el) => {
      const t = (el.textContent ?? '').trim();
      return typeof text === 'string' ? t === text : text.test(t);
    };
    const all = [...root.querySelectorAll(selector)].filter((el) => visible(el) && hit(el));
    return all.find((el) => ![...el.children].some((c) => hit(c) && visible(c))) ?? null;
  }
  const waitText = (text, ms = 10000, root, selector) => until(() => findText(text, root, selector), ms, `"${text}"`);
  const waitSelector = (sel, ms = 10000) => until(() => [...document.querySelectorAll(sel)].find(visible), ms, sel);
  // At the element's centre, as a mouse would press it: menus and selects tell a press that
  // opens them from a release on one of their items by where the pointer is.
  function click(el) {
    el.scrollIntoView?.({ block: 'center' });
    const box = el.getBoundingClientRect();
    const opts = {
      bubbles: true, cancelable: true, composed: true, button: 0, pointerType: 'mouse', isPrimary: true,
      clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
    };
    // The mouse arrives there first.
    el.dispatchEvent(new PointerEvent('pointermove', opts));
    el.dispatchEvent(new MouseEvent('mousemove', opts));
    el.dispatchEvent(new PointerEvent('pointerdown', opts));
    el.dispatchEvent(new MouseEvent('mousedown', opts));
    el.focus?.();
    el.dispatchEvent(new PointerEvent('pointerup', opts));
    el.dispatchEvent(new MouseEvent('mouseup', opts));
    el.dispatchEvent(new MouseEvent('click', opts));
  }
  async function clickText(text, ms, root, selector) {
    const el = await waitText(text, ms, root, selector);
    click(el.closest('button,a,[role=button],[role=tab],[role=option],[role=menuitem],[role=switch],label') ?? el);
    return el;
  }
  // Typing into a controlled field: the value set through the element's own setter, then the
  // events a keyboard would send.
  function fill(el, value) {
    el.focus();
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const hash = (route) => { location.hash = route; };

  // -- Rich text: typing into a contenteditable (an editor such as ProseMirror), and the
  // lines of a log-like box.
  // The caret goes to the end of `el` inside its editable root, which takes the focus, then
  // the text goes in through the editing command that typed input uses.
  function typeText(el, text) {
    (el.closest('[contenteditable="true"]') ?? el).focus();
    const range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    if (!document.execCommand('insertText', false, text)) throw new Error('the editor took no text');
  }
  const texts = (selector, root = document) => [...root.querySelectorAll(selector)].map((e) => e.textContent);


  // --- typing into a field that its page may still be setting up ---
  // A field can show a moment before the page has finished filling it in (React runs its
  // effects after the paint), and what is typed in that moment is lost: a person sees that
  // and types again. Typed again until the page keeps the value for a while.
  async function fillKept(sel, value, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
      const el = await waitSelector(sel, ms);
      if (el.value !== value) fill(el, value);
      await sleep(200);
      const now = [...document.querySelectorAll(sel)].find(visible);
      if (now && now.value === value) return now;
      if (Date.now() > end) throw new Error(`timed out after ${ms} ms: ${sel} did not keep "${value}"`);
    }
  }
  // --- end of the typing block ---


  return { report, sleep, until, visible, findText, waitText, waitSelector, click, clickText, fill, hash, typeText, texts, fillKept };
})();
