import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, stub } from './stub-env';
import { createSoulSession, dirtyCount, isDirty } from '@mgnt/views/soul/soulSession';
import { SOUL_TEMPLATES, bufferStats, formatMtime, formatSize } from '@mgnt/views/soul/soulFiles';
import { useToastStore } from '@mgnt/stores/toastStore';

// Reads that answer when the test says so.
function deferredReads() {
  const pending = new Map<string, (content: string) => void>();
  stub.handle(
    'read_workspace_md',
    (a) =>
      new Promise((resolve) => {
        pending.set(a.name, (content) => resolve({ name: a.name, path: `/w/${a.name}`, content, exists: true }));
      }),
  );
  return pending;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  stub.clearCalls();
  stub.state.soulFiles = { 'SOUL.md': 'soul', 'USER.md': 'user' };
  useToastStore.setState({ current: null });
});
afterEach(() => {
  vi.useRealTimers();
  stub.handle('read_workspace_md', (a) => ({
    name: a.name,
    path: `/w/${a.name}`,
    content: stub.state.soulFiles[a.name] ?? '',
    exists: a.name in stub.state.soulFiles,
  }));
});

describe('persona buffers', () => {
  it('reads a file once, keeps edits across switches and asks before leaving a dirty file', async () => {
    const session = createSoulSession();
    session.start();
    await settle();
    const s = () => session.store.getState();
    expect(s().buffers['SOUL.md']).toBe('soul');
    session.edit('SOUL.md', 'soul!');
    expect(dirtyCount(s())).toBe(1);

    const asked: string[] = [];
    expect(
      session.select('USER.md', (m) => {
        asked.push(m);
        return false;
      }),
    ).toBe(false);
    expect(s().selected).toBe('SOUL.md');
    expect(asked[0]).toBe('「灵魂」有未保存的修改，先放着切到「你」吗？\n（修改会保留在内存里，回来还在）');
    expect(session.select('USER.md', () => true)).toBe(true);
    await settle();
    session.select('SOUL.md', () => {
      throw new Error('USER.md is clean: no question');
    });
    expect(s().buffers['SOUL.md']).toBe('soul!');
    expect(stub.callsOf('read_workspace_md').map((c) => c.args.name)).toEqual(['SOUL.md', 'USER.md']);

    // Undo goes back to what is on disk and rebuilds the editor.
    const gen = s().generation;
    session.undo();
    expect(isDirty(s(), 'SOUL.md')).toBe(false);
    expect(s().generation).toBe(gen + 1);
    session.dispose();
  });

  it('lets a late read land only in its own file, never over an edit, never after the page is gone', async () => {
    const pending = deferredReads();
    const session = createSoulSession();
    const s = () => session.store.getState();
    session.start();
    await settle();
    session.select('USER.md');
    await settle();
    pending.get('USER.md')!('user');
    await settle();
    expect(s().reading).toEqual({ 'SOUL.md': true });
    pending.get('SOUL.md')!('late soul');
    await settle();
    expect(s().buffers).toEqual({ 'USER.md': 'user', 'SOUL.md': 'late soul' });
    expect(s().reading).toEqual({});

    const other = createSoulSession();
    other.start();
    await settle();
    other.dispose();
    pending.get('SOUL.md')!('after unmount');
    await settle();
    expect(other.store.getState().buffers).toEqual({});
    session.dispose();
  });

  it("shows only the selected file's backups: a listing that answers after a switch is dropped", async () => {
    const lists = new Map<string, (backups: unknown[]) => void>();
    stub.handle(
      'list_workspace_md_history',
      (a) =>
        new Promise((resolve) => {
          lists.set(a.name, resolve);
        }),
    );
    const session = createSoulSession();
    const s = () => session.store.getState();
    session.start();
    await settle();
    session.select('USER.md');
    await settle();
    lists.get('USER.md')!([{ name: 'USER.md', path: '/h/USER.md.2.bak', timestamp: 2, size: 1 }]);
    lists.get('SOUL.md')!([{ name: 'SOUL.md', path: '/h/SOUL.md.1.bak', timestamp: 1, size: 1 }]);
    await settle();
    expect(s().history).toEqual({ name: 'USER.md', backups: [{ name: 'USER.md', path: '/h/USER.md.2.bak', timestamp: 2, size: 1 }] });
    session.dispose();
    stub.handle('list_workspace_md_history', () => []);
  });

  it('keeps a failed read unread so that selecting it again retries', async () => {
    let fail = true;
    stub.handle('read_workspace_md', (a) => {
      if (fail) throw '读取 SOUL.md 失败: Permission denied';
      return { name: a.name, path: '/w', content: 'x', exists: true };
    });
    const session = createSoulSession();
    session.start();
    await settle();
    expect(useToastStore.getState().current?.msg).toBe('读取 SOUL.md 失败：读取 SOUL.md 失败: Permission denied');
    fail = false;
    session.select('USER.md');
    await settle();
    session.select('SOUL.md');
    await settle();
    expect(session.store.getState().buffers['SOUL.md']).toBe('x');
    session.dispose();
  });

  it('saves only a dirty file, restores a template without writing, and deletes the one-shot file', async () => {
    stub.state.soulFiles['BOOTSTRAP.md'] = 'boot';
    const session = createSoulSession();
    const s = () => session.store.getState();
    session.start();
    await settle();
    await session.save();
    expect(stub.callsOf('write_workspace_md')).toEqual([]);
    session.select('HEARTBEAT.md');
    await settle();
    session.restoreTemplate();
    expect(s().buffers['HEARTBEAT.md']).toBe(SOUL_TEMPLATES['HEARTBEAT.md']);
    expect(isDirty(s(), 'HEARTBEAT.md')).toBe(true);
    expect(stub.callsOf('write_workspace_md')).toEqual([]);
    await session.save();
    expect(stub.state.soulFiles['HEARTBEAT.md']).toBe(SOUL_TEMPLATES['HEARTBEAT.md']);
    expect(isDirty(s(), 'HEARTBEAT.md')).toBe(false);
    expect(useToastStore.getState().current?.msg).toBe('已保存');

    session.select('BOOTSTRAP.md');
    await settle();
    session.edit('BOOTSTRAP.md', 'changed');
    session.select('SOUL.md', () => true);
    session.select('BOOTSTRAP.md');
    await session.deleteOneShot();
    await settle();
    expect('BOOTSTRAP.md' in stub.state.soulFiles).toBe(false);
    expect(s().selected).toBe('SOUL.md');
    expect('BOOTSTRAP.md' in s().buffers).toBe(false);
    expect(s().files.find((f) => f.name === 'BOOTSTRAP.md')?.exists).toBe(false);
    session.dispose();
  });

  it('reports a failed write with its prefix and keeps the buffer dirty', async () => {
    stub.handle('write_workspace_md', () => {
      throw '写入失败: disk full';
    });
    const session = createSoulSession();
    session.start();
    await settle();
    session.edit('SOUL.md', 'new');
    await session.save();
    expect(useToastStore.getState().current).toMatchObject({ msg: '保存失败：写入失败: disk full', variant: 'error' });
    expect(isDirty(session.store.getState(), 'SOUL.md')).toBe(true);
    session.dispose();
  });
});

describe('persona footer texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
  ])('%d bytes is %s', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
  it('gives month/day hh:mm and nothing for no time', () => {
    expect(formatMtime(new Date(2026, 2, 5, 9, 7).getTime() / 1000)).toBe('3/5 09:07');
    expect(formatMtime(0)).toBe('');
    expect(formatMtime(null)).toBe('');
    expect(bufferStats('a\nb\n' + 'x'.repeat(1200))).toBe('1,204 字符 · 3 行');
  });
});
