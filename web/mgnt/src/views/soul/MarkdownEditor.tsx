// The rich persona editor. It is uncontrolled: the buffer seeds it once, and a new value
// from outside (undo, restore) arrives by rebuilding it under a new key.
import { useEffect, useRef } from 'react';
import { Editor, defaultValueCtx, editorViewOptionsCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { history } from '@milkdown/kit/plugin/history';
import { listener, listenerCtx } from '@milkdown/kit/plugin/listener';
import { clipboard } from '@milkdown/kit/plugin/clipboard';
import { cursor } from '@milkdown/kit/plugin/cursor';

export function MarkdownEditor({ value, onChange }: { value: string; onChange(markdown: string): void }) {
  const root = useRef<HTMLDivElement>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const initial = useRef(value);

  useEffect(() => {
    let editor: Editor | null = null;
    let gone = false;
    const made = Editor.make()
      .config((ctx) => {
        ctx.set(rootCtx, root.current!);
        ctx.set(defaultValueCtx, initial.current);
        ctx.update(editorViewOptionsCtx, (o) => ({ ...o, attributes: { class: 'tolva-md-editor', spellcheck: 'false' } }));
        ctx.get(listenerCtx).markdownUpdated((_ctx, markdown, prev) => {
          if (!gone && markdown !== prev) onChangeRef.current(markdown);
        });
      })
      .use(commonmark)
      .use(gfm)
      .use(history)
      .use(listener)
      .use(clipboard)
      .use(cursor);
    made.create().then((e) => {
      if (gone) void e.destroy();
      else editor = e;
    }).catch((error) => console.error('[soul] editor failed to start', error));
    return () => {
      gone = true;
      if (editor) void editor.destroy();
    };
  }, []);

  return <div className="tolva-md-editor-wrap min-h-0 flex-1 overflow-auto" ref={root} data-md-editor />;
}
