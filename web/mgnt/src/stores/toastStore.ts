import { create } from 'zustand';

export type ToastVariant = 'success' | 'error';

interface ToastState {
  // `hint`: a line under the message that says in Chinese what an English message means.
  current: { msg: string; variant: ToastVariant; key: number; hint?: string } | null;
  showToast(msg: string, variant?: ToastVariant, hint?: string): void;
  dismiss(): void;
}

export const useToastStore = create<ToastState>()((set) => ({
  current: null,
  showToast: (msg, variant = 'success', hint) => set({ current: { msg, variant, key: Date.now(), ...(hint ? { hint } : {}) } }),
  dismiss: () => set({ current: null }),
}));

// For handlers outside React's render, which cannot use the hook.
export const toast = (msg: string, variant: ToastVariant = 'success', hint?: string) =>
  useToastStore.getState().showToast(msg, variant, hint);
