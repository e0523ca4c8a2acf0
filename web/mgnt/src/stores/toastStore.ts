import { create } from 'zustand';

export type ToastVariant = 'success' | 'error';

interface ToastState {
  current: { msg: string; variant: ToastVariant; key: number } | null;
  showToast(msg: string, variant?: ToastVariant): void;
  dismiss(): void;
}

export const useToastStore = create<ToastState>()((set) => ({
  current: null,
  showToast: (msg, variant = 'success') => set({ current: { msg, variant, key: Date.now() } }),
  dismiss: () => set({ current: null }),
}));

// For handlers outside React's render, which cannot use the hook.
export const toast = (msg: string, variant: ToastVariant = 'success') => useToastStore.getState().showToast(msg, variant);
