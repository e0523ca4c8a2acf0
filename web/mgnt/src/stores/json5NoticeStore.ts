// The gateway's documents that Tolva rewrote as JSON, with where each one's JSON5 text was
// kept: the user is told once. The native side holds a notice until a page takes it, so one
// made by the repair at start, before this page loaded, is taken at load, and a later one
// when its event arrives; a notice taken stays here until the user closes it.
import { create } from 'zustand';
import type { Json5CopyNotice } from '../api/commands.gen';
import { hasShell, invoke } from '../api/tolva';

interface Json5NoticeState {
  notices: Json5CopyNotice[];
  take(): Promise<void>;
  dismiss(copy: string): void;
}

export const useJson5NoticeStore = create<Json5NoticeState>()((set, get) => ({
  notices: [],
  take: async () => {
    if (!hasShell()) return;
    let taken: Json5CopyNotice[];
    try {
      taken = await invoke('take_json5_copy_notices');
    } catch {
      return;
    }
    const shown = new Set(get().notices.map((n) => n.copy));
    const fresh = taken.filter((n) => !shown.has(n.copy));
    if (fresh.length > 0) set({ notices: [...get().notices, ...fresh] });
  },
  dismiss: (copy) => set({ notices: get().notices.filter((n) => n.copy !== copy) }),
}));
