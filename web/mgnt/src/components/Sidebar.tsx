import type { ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { cn } from '../lib/cn';
import { useConfigStore } from '../stores/configStore';
import { useGatewayStore } from '../stores/gatewayStore';
import { useOperationStore } from '../stores/operationStore';
import { useUnreadStore } from '../stores/unreadStore';
import { ChatIcon, GearIcon, HeartIcon, Logo, MoonIcon, PersonIcon, StarIcon, StatusIcon, SunIcon } from './icons';

const ITEMS = [
  { label: '对话', path: '/', Icon: ChatIcon },
  { label: '运行状态', path: '/status', Icon: StatusIcon },
  { label: '灵魂管理', path: '/soul', Icon: HeartIcon },
  { label: '技能管理', path: '/skills', Icon: StarIcon },
];

export function isItemActive(itemPath: string, pathname: string): boolean {
  if (itemPath === '/') return pathname === '/';
  if (itemPath === '/status') return pathname.startsWith('/status');
  return pathname.startsWith(itemPath);
}

export function badgeText(count: number): string | null {
  return count > 0 ? (count > 99 ? '99+' : String(count)) : null;
}

const itemClass = (active: boolean, locked: boolean) =>
  cn(
    'relative flex h-10 w-full items-center gap-3 rounded-md px-3 text-sm text-muted-foreground transition hover:bg-muted',
    active && 'bg-card text-primary font-semibold hover:bg-card',
    locked && 'pointer-events-none opacity-40',
  );

function ActiveBar() {
  return (
    <span className="absolute left-0 top-1/2 h-[18px] w-[3px] -translate-y-1/2 rounded-r bg-gradient-to-b from-primary to-primary-dim" />
  );
}

// A place to go. A real link to its fragment: the frame the document carries (drawn before
// the panel's code has come) moves there on a press by itself, and the live router then opens
// at that path. Live, the router navigates, so a lock can hold it back.
function NavLink({
  path,
  active,
  locked,
  children,
  label,
}: {
  path: string;
  active: boolean;
  locked: boolean;
  children: ReactNode;
  label: string;
}) {
  const navigate = useNavigate();
  return (
    <a
      href={`#${path}`}
      draggable={false}
      aria-label={label}
      aria-current={active ? 'page' : undefined}
      aria-disabled={locked || undefined}
      data-nav-item={label}
      className={itemClass(active, locked)}
      onClick={(e) => {
        e.preventDefault();
        if (!locked) navigate(path);
      }}
    >
      {active ? <ActiveBar /> : null}
      {children}
    </a>
  );
}

// An action. `waiting`: not possible yet (what it acts on is not known), and shown so.
function NavButton({
  waiting = false,
  onClick,
  children,
  label,
  title,
}: {
  waiting?: boolean;
  onClick(): void;
  children: ReactNode;
  label: string;
  title?: string;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      aria-disabled={waiting || undefined}
      aria-busy={waiting || undefined}
      data-nav-item={label}
      className={cn(itemClass(false, false), waiting && 'cursor-wait hover:bg-transparent')}
      onClick={() => {
        if (!waiting) onClick();
      }}
    >
      {children}
    </button>
  );
}

export function Sidebar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const starting = useGatewayStore((s) => s.gwStartingAt !== null);
  const navDisabled = useOperationStore((s) => s.navDisabled);
  const locked = starting || navDisabled;
  const unread = useUnreadStore((s) => s.chatUnread);
  const colorScheme = useConfigStore((s) => s.colorScheme);
  const showCharacter = useConfigStore((s) => s.showCharacter);
  const characterKnown = useConfigStore((s) => s.characterKnown);
  const toggleColorScheme = useConfigStore((s) => s.toggleColorScheme);
  const setShowCharacter = useConfigStore((s) => s.setShowCharacter);
  const badge = badgeText(unread);

  return (
    <nav
      className="flex h-full shrink-0 flex-col px-3 pb-3"
      style={{ width: 'var(--sidebar-w)', paddingTop: 'var(--traffic-lights-h)' }}
      data-sidebar
    >
      <a
        href="#/status"
        draggable={false}
        data-nav-item="brand"
        className={cn(
          'mb-4 flex items-center gap-3 rounded-lg p-2 text-left transition hover:bg-muted',
          pathname === '/status' && 'bg-card',
          locked && 'pointer-events-none opacity-40',
        )}
        aria-disabled={locked || undefined}
        onClick={(e) => {
          e.preventDefault();
          if (!locked) navigate('/status');
        }}
      >
        <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-lg" style={{ background: '#040404' }}>
          <Logo />
        </span>
        <span className="min-w-0">
          <span className="block truncate font-heading text-base font-extrabold text-foreground">Tolva AI</span>
          <span className="block truncate text-xs text-muted-foreground">你的 OpenClaw 搭子</span>
        </span>
      </a>
      <div className="flex flex-col gap-1">
        {ITEMS.map(({ label, path, Icon }) => (
          <NavLink key={path} path={path} label={label} active={isItemActive(path, pathname)} locked={locked}>
            <Icon />
            <span className="flex-1 truncate text-left">{label}</span>
            {path === '/' && badge ? (
              <span
                data-unread-badge
                className="min-w-5 rounded-full bg-primary px-1.5 text-center text-[11px] font-semibold leading-5 text-primary-foreground"
              >
                {badge}
              </span>
            ) : null}
          </NavLink>
        ))}
      </div>
      <div className="mt-auto flex flex-col gap-1 border-t border-border/60 pt-3">
        <NavButton
          label={colorScheme === 'dark' ? '亮色模式' : '暗色模式'}
          title={colorScheme === 'dark' ? '切换到亮色' : '切换到暗色'}
          onClick={toggleColorScheme}
        >
          {colorScheme === 'dark' ? <SunIcon /> : <MoonIcon />}
          <span className="flex-1 text-left">{colorScheme === 'dark' ? '亮色模式' : '暗色模式'}</span>
        </NavButton>
        <NavButton
          label="托托"
          title={characterKnown ? (showCharacter ? '隐藏托托' : '显示托托') : undefined}
          waiting={!characterKnown}
          onClick={() => setShowCharacter(!showCharacter)}
        >
          <PersonIcon />
          <span className="flex-1 text-left">托托</span>
          {/* Until the character's visibility is known (always so in the frame the document
              carries) the chip keeps its place and says nothing. */}
          <span
            data-character-chip={characterKnown ? (showCharacter ? 'shown' : 'hidden') : 'unknown'}
            className={cn(
              'rounded-full px-2 text-[11px] leading-5',
              !characterKnown ? '' : showCharacter ? 'bg-success-container text-success-foreground' : 'bg-muted text-muted-foreground',
            )}
          >
            {characterKnown ? showCharacter ? '显示中' : '已隐藏' : <span className="inline-block w-[3em]" />}
          </span>
        </NavButton>
        <NavLink path="/settings" label="更多设置" active={pathname === '/settings'} locked={locked}>
          <GearIcon />
          <span className="flex-1 text-left">更多设置</span>
        </NavLink>
      </div>
    </nav>
  );
}
