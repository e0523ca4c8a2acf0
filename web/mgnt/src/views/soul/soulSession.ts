// The persona page's edit buffers. One session lives exactly as long as the page: buffers,
// saved contents, paths and the "already read" marks are born and dropped together, and a
// read that answers after the page (or the file's buffer) is gone lands nowhere.
import { createStore } from 'zustand/vanilla';
import { errorText, invoke } from '../../api/tolva';
import { toast } from '../../stores/toastStore';
import { SOUL_TEMPLATES, soulFile } from './soulFiles';

export interface WorkspaceMdFile {
  name: string;
  exists: boolean;
  size: number;
  mtime: number | null;
}

export interface WorkspaceMdBackup {
  name: string;
  path: string;
  timestamp: number;
  size: number;
}

export interface SoulState {
  files: WorkspaceMdFile[];
  selected: string;
  buffers: Record<string, string>;
  saved: Record<string, string>;
  paths: Record<string, string>;
  reading: Record<string, true>;
  saving: boolean;
  generation: number;
  // The backups of the selected file, newest first; null until they are listed.
  history: { name: string; backups: WorkspaceMdBackup[] } | null;
  // One-shot files that are gone but have backups: the list keeps them so that what the
  // delete kept stays within reach.
  deletedWithBackups: Record<string, true>;
}

const without = <T>(map: Record<string, T>, key: string) => {
  const { [key]: _gone, ...rest } = map;
  return rest;
};

export function isDirty(s: Pick<SoulState, 'buffers' | 'saved'>, name: string): boolean {
  return name in s.buffers && s.buffers[name] !== (s.saved[name] ?? '');
}
export const dirtyCount = (s: SoulState) => Object.keys(s.buffers).filter((n) => isDirty(s, n)).length;

export function createSoulSession() {
  let alive = true;
  const read = new Set<string>();
  // Which read is the current one for a name: a name dropped and read again starts a new one.
  const readTicket = new Map<string, number>();
  let tickets = 0;

  const store = createStore<SoulState>()(() => ({
    files: [],
    selected: 'SOUL.md',
    buffers: {},
    saved: {},
    paths: {},
    reading: {},
    saving: false,
    generation: 0,
    history: null,
    deletedWithBackups: {},
  }));
  const { getState: get, setState: set } = store;

  async function loadFiles() {
    try {
      const files = await invoke('list_workspace_md_files');
      if (!alive || !Array.isArray(files)) return;
      set({ files });
      await findDeletedWithBackups(files);
    } catch (error) {
      if (alive) toast(`读取列表失败：${errorText(error)}`, 'error');
    }
  }

  // Only one-shot files leave the list when they are missing; the others stay listed (as not
  // yet created) and show their backups when selected.
  async function findDeletedWithBackups(files: WorkspaceMdFile[]) {
    const found: Record<string, true> = {};
    for (const f of files) {
      if (f.exists || soulFile(f.name)?.flag !== 'one-shot') continue;
      try {
        const backups = await invoke('list_workspace_md_history', { name: f.name });
        if (Array.isArray(backups) && backups.length > 0) found[f.name] = true;
      } catch {
        // Without its history the file just stays out of the list, as before.
      }
    }
    if (alive) set({ deletedWithBackups: found });
  }

  // Only the selected file's backups are shown: a listing for a file left meanwhile is dropped.
  async function loadHistory(name: string) {
    try {
      const backups = await invoke('list_workspace_md_history', { name });
      if (alive && get().selected === name) set({ history: { name, backups: Array.isArray(backups) ? backups : [] } });
    } catch (error) {
      if (alive && get().selected === name) toast(`读取历史失败：${errorText(error)}`, 'error');
    }
  }

  async function ensureRead(name: string) {
    if (!alive || read.has(name)) return;
    read.add(name);
    const ticket = ++tickets;
    readTicket.set(name, ticket);
    set((s) => ({ reading: { ...s.reading, [name]: true } }));
    try {
      const r = await invoke('read_workspace_md', { name });
      if (!alive || readTicket.get(name) !== ticket) return;
      const content = typeof r?.content === 'string' ? r.content : '';
      set((s) => ({
        // Never over an edit made meanwhile.
        buffers: name in s.buffers ? s.buffers : { ...s.buffers, [name]: content },
        saved: { ...s.saved, [name]: content },
        paths: { ...s.paths, [name]: typeof r?.path === 'string' ? r.path : '' },
      }));
    } catch (error) {
      if (!alive || readTicket.get(name) !== ticket) return;
      read.delete(name);
      toast(`读取 ${name} 失败：${errorText(error)}`, 'error');
    } finally {
      if (alive && readTicket.get(name) === ticket) set((s) => ({ reading: without(s.reading, name) }));
    }
  }

  // The file the page shows from now on: its content and its backups are read.
  function show(name: string) {
    set({ selected: name, history: null });
    void ensureRead(name);
    void loadHistory(name);
  }

  return {
    store,
    start() {
      void loadFiles();
      show(get().selected);
    },
    dispose() {
      alive = false;
    },
    loadFiles,
    // Returns false when the user chose to stay on the current file.
    select(name: string, confirm: (message: string) => boolean = (m) => window.confirm(m)): boolean {
      const s = get();
      if (name === s.selected) return true;
      if (isDirty(s, s.selected)) {
        const from = soulFile(s.selected)?.label ?? s.selected;
        const to = soulFile(name)?.label ?? name;
        if (!confirm(`「${from}」有未保存的修改，先放着切到「${to}」吗？\n（修改会保留在内存里，回来还在）`)) return false;
      }
      show(name);
      return true;
    },
    // Edits name the file they belong to, so an editor that is being torn down cannot write
    // into the file that replaced it.
    edit(name: string, text: string) {
      if (alive && read.has(name)) set((s) => ({ buffers: { ...s.buffers, [name]: text } }));
    },
    async save() {
      const s = get();
      const name = s.selected;
      if (s.saving || !isDirty(s, name)) return;
      const content = s.buffers[name];
      set({ saving: true });
      try {
        await invoke('write_workspace_md', { name, content });
        if (!alive) return;
        set((x) => ({ saved: { ...x.saved, [name]: content } }));
        toast('已保存');
        void loadFiles();
        if (get().selected === name) void loadHistory(name);
      } catch (error) {
        if (alive) toast(`保存失败：${errorText(error)}`, 'error');
      } finally {
        if (alive) set({ saving: false });
      }
    },
    undo() {
      const name = get().selected;
      set((s) => ({ buffers: { ...s.buffers, [name]: s.saved[name] ?? '' }, generation: s.generation + 1 }));
    },
    restoreTemplate() {
      const name = get().selected;
      const template = SOUL_TEMPLATES[name];
      if (template === undefined) return;
      set((s) => ({ buffers: { ...s.buffers, [name]: template }, generation: s.generation + 1 }));
    },
    async deleteOneShot() {
      const name = get().selected;
      try {
        await invoke('delete_workspace_md', { name });
        if (!alive) return;
        toast('已删除，可在历史里找回');
        read.delete(name);
        readTicket.delete(name);
        set((s) => ({
          buffers: without(s.buffers, name),
          saved: without(s.saved, name),
          paths: without(s.paths, name),
          reading: without(s.reading, name),
        }));
        void loadFiles();
        show('SOUL.md');
      } catch (error) {
        if (alive) toast(`删除失败：${errorText(error)}`, 'error');
      }
    },
    // A backup comes back into the buffer only: the user saves it like any edit, and that save
    // keeps the content it replaces as a backup in turn. Returns false when nothing was loaded.
    async restoreBackup(backup: WorkspaceMdBackup, confirm: (message: string) => boolean = (m) => window.confirm(m)): Promise<boolean> {
      const name = backup.name;
      if (!alive || get().selected !== name || !read.has(name)) return false;
      if (isDirty(get(), name)) {
        const label = soulFile(name)?.label ?? name;
        if (!confirm(`「${label}」有未保存的修改，载入备份会覆盖它们，继续吗？`)) return false;
      }
      try {
        const r = await invoke('read_workspace_md_backup', { name, timestamp: backup.timestamp });
        if (!alive || !read.has(name)) return false;
        const content = typeof r?.content === 'string' ? r.content : '';
        set((s) => ({ buffers: { ...s.buffers, [name]: content }, generation: s.generation + 1 }));
        toast('已载入备份，保存后生效');
        return true;
      } catch (error) {
        if (alive) toast(`读取备份失败：${errorText(error)}`, 'error');
        return false;
      }
    },
    bumpGeneration() {
      set((s) => ({ generation: s.generation + 1 }));
    },
  };
}

export type SoulSession = ReturnType<typeof createSoulSession>;
