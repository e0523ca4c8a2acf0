// The rich persona editor. It is uncontrolled: the buffer seeds it once, and a new value
// from outside (undo, restore) arrives by rebuilding it under a new key.
import { useEffect, useRef } from 'react';
import { Editor, defaultValueCtx, editorViewOptionsCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark, imageSchema } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { history } from '@milkdown/kit/plugin/history';
import { listener, listenerCtx } from '@milkdown/kit/plugin/listener';
import { clipboard } from '@milkdown/kit/plugin/clipboard';
import { cursor } from '@milkdown/kit/plugin/cursor';
import { $view } from '@milkdown/kit/utils';
import { invoke } from '../../api/tolva';
import { REMOTE_ADDRESS, isLocalImage, remoteImageLabel } from '../../lib/contentImages';

// A persona file is outside text too (the agent writes it): its images load only from the
// page's own origin or data:, a remote one shows as a link that opens in the browser. The
// node itself is unchanged, so the file is saved as it was written.
const contentImageView = $view(imageSchema.node, () => (node) => {
  const src = String(node.attrs.src ?? '');
  const alt = String(node.attrs.alt ?? '');
  if (isLocalImage(src)) {
    const img = document.createElement('img');
    img.src = src;
    img.alt = alt;
    if (node.attrs.title) img.title = String(node.attrs.title);
    return { dom: img };
  }
  const link = document.createElement('a');
  link.className = 'md-remote-image';
  link.textContent = remoteImageLabel(src, alt);
  link.title = src;
  if (REMOTE_ADDRESS.test(src.trim())) {
    link.href = src.trim();
    link.addEventListener('click', (e) => {
      e.preventDefault();
      invoke('open_url', { url: src.trim() }).catch(() => {});
    });
  }
  return { dom: link, ignoreMutation: () => true };
});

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
      .use(contentImageView)
      .use(gfm)
      .use(history)
      .use(listener)
      .use(clipboard)
      .use(cursor);
    made
      .create()
      .then((e) => {
        if (gone) void e.destroy();
        else editor = e;
      })
      .catch((error) => console.error('[soul] editor failed to start', error));
    return () => {
      gone = true;
      if (editor) void editor.destroy();
    };
  }, []);

  return <div className="tolva-md-editor-wrap min-h-0 flex-1 overflow-auto" ref={root} data-md-editor />;
}
