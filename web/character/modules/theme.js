// Colour themes of the figure. The ids are shared with the tray menu and the management panel.

export const THEMES = Object.freeze({
  purple: {
    name: '星空紫',
    colors: { dark: '#3C3489', mid: '#7F77DD', light: '#AFA9EC', xlight: '#CECBF6', face: '#E8E6FF', eye: '#26215C' },
  },
  green: {
    name: '极光绿',
    colors: { dark: '#085041', mid: '#1D9E75', light: '#5DCAA5', xlight: '#9FE1CB', face: '#E1F5EE', eye: '#04342C' },
  },
  coral: {
    name: '珊瑚橙',
    colors: { dark: '#712B13', mid: '#D85A30', light: '#F0997B', xlight: '#F5C4B3', face: '#FAECE7', eye: '#4A1B0C' },
  },
  pink: {
    name: '玫瑰粉',
    colors: { dark: '#72243E', mid: '#D4537E', light: '#ED93B1', xlight: '#F4C0D1', face: '#FBEAF0', eye: '#4B1528' },
  },
  blue: {
    name: '海洋蓝',
    colors: { dark: '#0C447C', mid: '#378ADD', light: '#85B7EB', xlight: '#B5D4F4', face: '#E6F1FB', eye: '#042C53' },
  },
  cyber: {
    name: '赛博朋克',
    colors: { dark: '#000000', mid: '#1a0033', light: '#ff00ff', xlight: '#00ffff', face: '#08001a', eye: '#00ffff' },
  },
});

let current = 'coral';

export function applyTheme(id) {
  if (typeof id !== 'string' || !Object.hasOwn(THEMES, id)) return;
  current = id;
  const style = document.documentElement.style;
  for (const [key, value] of Object.entries(THEMES[id].colors)) {
    style.setProperty(`--c-${key}`, value);
  }
}

export function getCurrentTheme() {
  return current;
}
