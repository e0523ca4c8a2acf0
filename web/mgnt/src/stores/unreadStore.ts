// The chat's unread count, kept by the character window, and whether the panel's chat is
// being read right now (told back to the character window).
import { create } from 'zustand';
import { invoke } from '../api/tolva';
import { MGNT_READ_STATE } from '../../../shared/events.gen.js';

interface UnreadState {
  chatUnread: number;
  isChatReading: boolean;
  setChatReading(reading: boolean): void;
  markAllRead(): void;
}

const quiet = (p: Promise<unknown>) => p.catch(() => {});

export const useUnreadStore = create<UnreadState>()((set, get) => ({
  chatUnread: 0,
  isChatReading: false,

  setChatReading(reading) {
    if (reading === get().isChatReading) return;
    set({ isChatReading: reading });
    quiet(invoke('relay_to_main', { event: MGNT_READ_STATE, payload: { reading } }));
    if (reading) {
      set({ chatUnread: 0 });
      quiet(invoke('set_tray_unread', { count: 0 }));
    }
  },

  markAllRead() {
    if (get().chatUnread === 0) return;
    set({ chatUnread: 0 });
    quiet(invoke('set_tray_unread', { count: 0 }));
    quiet(invoke('relay_to_main', { event: MGNT_READ_STATE, payload: { reading: true } }));
  },
}));

// The count a "tolva:unread-sync" payload carries; anything malformed counts as none.
export function unreadFromSync(payload: unknown): number {
  const count = (payload as { count?: unknown } | null)?.count;
  return typeof count === 'number' && Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
}
