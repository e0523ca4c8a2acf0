// Line icons drawn for the panel (16 px box, current colour).
import type { SVGProps } from 'react';

const base = (props: SVGProps<SVGSVGElement>) => ({
  width: 16,
  height: 16,
  viewBox: '0 0 16 16',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  'aria-hidden': true,
  ...props,
});

export const ChatIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" />
  </svg>
);
export const StatusIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <circle cx="8" cy="8" r="4" />
    <circle cx="8" cy="8" r="1" fill="currentColor" />
    <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2" />
  </svg>
);
export const HeartIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 13.5s-5.5-3.2-5.5-7A2.9 2.9 0 0 1 8 4.6a2.9 2.9 0 0 1 5.5 1.9c0 3.8-5.5 7-5.5 7z" />
    <circle cx="8" cy="7.5" r=".9" fill="currentColor" />
  </svg>
);
export const StarIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="m8 2 1.8 3.8 4.1.5-3 2.9.8 4.1L8 11.3l-3.7 2 .8-4.1-3-2.9 4.1-.5z" />
  </svg>
);
export const SunIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <circle cx="8" cy="8" r="3" />
    <path d="M8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1" />
  </svg>
);
export const MoonIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M13 9.5A5.5 5.5 0 0 1 6.5 3a5.5 5.5 0 1 0 6.5 6.5z" />
  </svg>
);
export const PersonIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <circle cx="8" cy="5" r="2.5" />
    <path d="M3 14c.5-3 2.5-4.5 5-4.5s4.5 1.5 5 4.5" />
  </svg>
);
export const GearIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
  </svg>
);
export const SendIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M14 2 7 9M14 2l-4.5 12-2.5-5-5-2.5z" />
  </svg>
);
export const ArrowDownIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 3v10M3.5 8.5 8 13l4.5-4.5" />
  </svg>
);
export const WarningIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 2 14.5 13.5h-13z" />
    <path d="M8 6.5v3M8 11.5v.01" />
  </svg>
);

// The application's mark: a small figure's head on a dark tile.
export const Logo = (p: SVGProps<SVGSVGElement>) => (
  <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden {...p}>
    <circle cx="14" cy="15" r="9" fill="#8b5cf6" />
    <path d="M6 13c1-6 15-6 16 0-3-2-13-2-16 0z" fill="#3c3489" />
    <circle cx="11" cy="16" r="1.4" fill="#0e0e12" />
    <circle cx="17" cy="16" r="1.4" fill="#0e0e12" />
  </svg>
);
export const DownloadIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10" />
  </svg>
);
export const ModelIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 1.8 13.5 5v6L8 14.2 2.5 11V5z" />
    <path d="M2.5 5 8 8.2 13.5 5M8 8.2v6" />
  </svg>
);
export const CheckIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="m3 8.5 3.2 3L13 4.5" />
  </svg>
);
export const PuzzleIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M3 5h2.5a1.5 1.5 0 1 1 3 0H11v2.5a1.5 1.5 0 1 1 0 3V13H8.5a1.5 1.5 0 1 0-3 0H3v-2.5a1.5 1.5 0 1 0 0-3z" />
  </svg>
);
export const GlobeIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <circle cx="8" cy="8" r="5.5" />
    <path d="M2.5 8h11M8 2.5c1.7 1.6 2.5 3.4 2.5 5.5S9.7 11.9 8 13.5C6.3 11.9 5.5 10.1 5.5 8S6.3 4.1 8 2.5z" />
  </svg>
);
export const BulbIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M5.8 10.5C4.6 9.7 4 8.6 4 7.3a4 4 0 0 1 8 0c0 1.3-.6 2.4-1.8 3.2v1.5H5.8zM6.3 14h3.4" />
  </svg>
);
export const RefreshIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" />
  </svg>
);
// The persona files' marks.
export const IdCardIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <rect x="1.5" y="3.5" width="13" height="9" rx="1.5" />
    <circle cx="5.5" cy="7.5" r="1.5" />
    <path d="M3.5 10.5c.4-1 1.1-1.5 2-1.5s1.6.5 2 1.5M9.5 6.5h3M9.5 9h2" />
  </svg>
);
export const ScrollIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M4 2.5h8v9.5a1.5 1.5 0 0 1-1.5 1.5h-7A1.5 1.5 0 0 1 2 12v-1h8v1a1.5 1.5 0 0 0 1.5 1.5M6 5.5h4M6 8h4" />
  </svg>
);
export const WrenchIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M10.5 2a3 3 0 0 0-2.8 4.1L2.5 11.3a1.3 1.3 0 0 0 1.8 1.8l5.2-5.2A3 3 0 0 0 13.6 5l-1.8 1.3-1.6-.5-.5-1.6L11 2.4a3 3 0 0 0-.5-.4z" />
  </svg>
);
export const PulseIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M1.5 8.5h3l1.5-3 2.5 6 1.5-3h4.5" />
  </svg>
);
export const BrainIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 3.5v9M8 3.5a2 2 0 0 0-3.6-.9A2.2 2.2 0 0 0 2.5 5c0 .6.2 1.1.5 1.5a2.3 2.3 0 0 0 .5 3.9A2 2 0 0 0 8 12.5M8 3.5a2 2 0 0 1 3.6-.9A2.2 2.2 0 0 1 13.5 5c0 .6-.2 1.1-.5 1.5a2.3 2.3 0 0 1-.5 3.9A2 2 0 0 1 8 12.5" />
  </svg>
);
export const SproutIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 14V8M8 8C8 5 6 3.5 3 3.5c0 3 2 4.5 5 4.5zM8 9.5c0-2.5 1.8-4 4.5-4 0 2.5-1.8 4-4.5 4z" />
  </svg>
);
export const InboxIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M8 2v6.5M5.5 6 8 8.5 10.5 6M2 9.5l1.5-3h1.5M14 9.5l-1.5-3H11M2 9.5v3.5h12V9.5h-3.5L9.5 11h-3L5.5 9.5z" />
  </svg>
);
export const RulerIcon = (p: SVGProps<SVGSVGElement>) => (
  <svg {...base(p)}>
    <path d="M2 10.5 10.5 2l3.5 3.5L5.5 14zM5 7.5l1.3 1.3M7 5.5l1.3 1.3M9 3.5l1.3 1.3" />
  </svg>
);
