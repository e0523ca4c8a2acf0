import { useEffect, useMemo, useRef, useState } from 'react';
import { SendIcon } from '../../components/icons';
import type { ChatItem } from '../../stores/chat/types';

export const INPUT_HISTORY_MAX = 100;
const MAX_HEIGHT = 160;
const MIN_HEIGHT = 64;

export function inputHistoryOf(items: ChatItem[]): string[] {
  const out: string[] = [];
  for (const it of items) {
    if (it.kind !== 'user') continue;
    const t = it.text.trim();
    if (!t || out[out.length - 1] === t) continue;
    out.push(t);
  }
  return out.slice(-INPUT_HISTORY_MAX);
}

export function ChatInput({ onSend, isStreaming, items }: { onSend(text: string): void; isStreaming: boolean; items: ChatItem[] }) {
  const [text, setText] = useState('');
  const ref = useRef<HTMLTextAreaElement>(null);
  const composing = useRef(false);
  const derived = useMemo(() => inputHistoryOf(items), [items]);
  const history = useRef<string[]>(derived);
  const position = useRef<number | null>(null);
  const unsent = useRef('');
  const wasStreaming = useRef(isStreaming);

  useEffect(() => {
    history.current = derived;
  }, [derived]);

  const resize = () => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
    el.style.overflowY = el.scrollHeight > MAX_HEIGHT ? 'auto' : 'hidden';
  };
  useEffect(resize, [text]);

  useEffect(() => {
    if (wasStreaming.current && !isStreaming) requestAnimationFrame(() => ref.current?.focus());
    wasStreaming.current = isStreaming;
  }, [isStreaming]);

  const submit = () => {
    const t = text.trim();
    if (!t) return;
    const h = history.current;
    if (h[h.length - 1] !== t) history.current = [...h, t].slice(-INPUT_HISTORY_MAX);
    position.current = null;
    onSend(t);
    setText('');
  };

  const put = (value: string) => {
    setText(value);
    requestAnimationFrame(() => {
      const el = ref.current;
      if (!el) return;
      resize();
      el.selectionStart = el.selectionEnd = value.length;
    });
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      if (composing.current || e.nativeEvent.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      submit();
      return;
    }
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    const el = e.currentTarget;
    if (el.selectionStart !== el.selectionEnd) return;
    const h = history.current;
    if (!h.length) return;
    const caret = el.selectionStart;
    if (e.key === 'ArrowUp') {
      if (el.value.slice(0, caret).includes('\n')) return;
      e.preventDefault();
      if (position.current === null) {
        unsent.current = el.value;
        position.current = h.length;
      }
      position.current = Math.max(0, position.current - 1);
      put(h[position.current]);
    } else {
      if (position.current === null || el.value.slice(caret).includes('\n')) return;
      e.preventDefault();
      position.current += 1;
      if (position.current >= h.length) {
        position.current = null;
        put(unsent.current);
      } else {
        put(h[position.current]);
      }
    }
  };

  return (
    <div className="shrink-0 px-5 pb-4">
      <div className="flex items-end gap-2 rounded-lg border border-border bg-card p-2">
        <textarea
          ref={ref}
          rows={2}
          value={text}
          data-chat-input
          className="selectable min-h-16 flex-1 resize-none bg-transparent px-2 py-1 text-sm text-foreground outline-none placeholder:text-muted-foreground"
          placeholder={isStreaming ? '输入消息将自动排队发送…' : '发消息 (Enter 发送，Shift+Enter 换行)'}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={() => {
            composing.current = false;
          }}
        />
        <button
          type="button"
          aria-label="发送"
          title="发送"
          disabled={!text.trim()}
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-gradient-to-br from-primary to-primary-dim text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
          onClick={submit}
        >
          <SendIcon />
        </button>
      </div>
    </div>
  );
}
