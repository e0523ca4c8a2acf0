// UI preferences: theme (for the character window), colour scheme, the character's visibility.
import { create } from 'zustand';
import type { UiPrefs } from '../api/commands.gen';
import { hasShell, invoke, invokeQuiet, listen } from '../api/tolva';
import { CHARACTER_VISIBILITY, THEME_CHANGE } from '../../../shared/events.gen.js';

export type ColorScheme = 'dark' | 'light';

export const THEME_OPTIONS = [
  { id: 'purple', name: '紫罗兰', swatch: '#8b5cf6' },
  { id: 'blue', name: '蔚蓝', swatch: '#3b82f6' },
  { id: 'cyber', name: '赛博', swatch: '#06b6d4' },
  { id: 'green', name: '青苔', swatch: '#10b981' },
  { id: 'coral', name: '珊瑚', swatch: '#f97316' },
  { id: 'pink', name: '樱花', swatch: '#ec4899' },
] as const;

interface ConfigState {
  theme: string;
  colorScheme: ColorScheme;
  showCharacter: boolean;
  // Whether `showCharacter` is what the shell says, not the default it starts with.
  characterKnown: boolean;
  loadConfig(): Promise<void>;
  setTheme(id: string): void;
  setColorScheme(scheme: ColorScheme): void;
  toggleColorScheme(): void;
  setShowCharacter(visible: boolean): void;
}

export function applyColorScheme(scheme: string): void {
  document.documentElement.classList.toggle('dark', scheme === 'dark');
}

let visibilityListening = false;

function save(): void {
  if (!hasShell()) return;
  const { theme, showCharacter, colorScheme } = useConfigStore.getState();
  invoke('save_tolva_config', { theme, showCharacter, colorScheme }).catch(() => {});
}

function relayTheme(theme: string): void {
  invoke('relay_to_main', { event: THEME_CHANGE, payload: theme }).catch(() => {});
}

// The scheme the shell handed the page before any script ran (look.js has applied it); the
// preferences read later only confirm it.
function shellScheme(): ColorScheme {
  return typeof window !== 'undefined' && window.__tolvaLook?.colorScheme === 'light' ? 'light' : 'dark';
}

export const useConfigStore = create<ConfigState>()((set, get) => ({
  theme: 'purple',
  colorScheme: shellScheme(),
  showCharacter: true,
  characterKnown: false,

  async loadConfig() {
    if (!visibilityListening) {
      visibilityListening = true;
      void listen<boolean>(CHARACTER_VISIBILITY, (visible) => set({ showCharacter: Boolean(visible), characterKnown: true }));
    }
    // In preview mode the defaults are all there is.
    if (!hasShell()) {
      set({ characterKnown: true });
      return;
    }
    let cfg: Partial<UiPrefs>;
    try {
      cfg = (await invoke('read_tolva_config')) ?? {};
    } catch {
      return;
    }
    const theme = typeof cfg.theme === 'string' && cfg.theme ? cfg.theme : 'purple';
    // A reply without a scheme keeps the one the shell started the page in (the stored one).
    const colorScheme: ColorScheme = cfg.colorScheme === 'light' || cfg.colorScheme === 'dark' ? cfg.colorScheme : get().colorScheme;
    set({ theme, colorScheme });
    applyColorScheme(colorScheme);
    relayTheme(theme);
    const hidden = await invokeQuiet('is_app_hidden', {}, null);
    const showCharacter = typeof hidden === 'boolean' ? !hidden : typeof cfg.show_character === 'boolean' ? cfg.show_character : true;
    set({ showCharacter, characterKnown: true });
  },

  setTheme(id) {
    set({ theme: id });
    relayTheme(id);
    save();
  },

  setColorScheme(scheme) {
    set({ colorScheme: scheme });
    applyColorScheme(scheme);
    save();
  },

  toggleColorScheme() {
    get().setColorScheme(get().colorScheme === 'dark' ? 'light' : 'dark');
  },

  setShowCharacter(visible) {
    set({ showCharacter: visible, characterKnown: true });
    invoke('set_character_visible', { visible }).catch(() => {});
    save();
  },
}));
