// One long operation at a time; a second start replaces the first.
import { create } from 'zustand';

interface OperationState {
  message: string | null;
  startedAt: number | null;
  navDisabled: boolean;
  showOverlay: boolean;
  startOp(message: string, options?: { navDisabled?: boolean; showOverlay?: boolean }): void;
  updateOp(message: string): void;
  endOp(): void;
  isBusy(): boolean;
}

export const useOperationStore = create<OperationState>()((set, get) => ({
  message: null,
  startedAt: null,
  navDisabled: false,
  showOverlay: true,
  startOp: (message, options = {}) =>
    set({ message, startedAt: Date.now(), navDisabled: options.navDisabled ?? true, showOverlay: options.showOverlay ?? true }),
  updateOp: (message) => set({ message }),
  endOp: () => set({ message: null, startedAt: null, navDisabled: false, showOverlay: true }),
  isBusy: () => get().message !== null,
}));
