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

function NavButton({
  active,
  locked,
  onClick,
  children,
  label,
  title,
}: {
  active: boolean;
  locked: boolean;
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
      aria-current={active ? 'page' : undefined}
      aria-disabled={locked || undefined}
      data-nav-item={label}
      className={cn(
        'relative flex h-10 w-full items-center gap-3 rounded-md px-3 text-sm text-muted-foreground transition hover:bg-muted',
        active && 'bg-card text-primary font-semibold hover:bg-card',
        locked && 'pointer-events-none opacity-40',
      )}
      onClick={() => {
        if (!locked) onClick();
      }}
    >
      {active ? (
        <span className="absolute left-0 top-1/2 h-[18px] w-[3px] -translate-y-1/2 rounded-r bg-gradient-to-b from-primary to-primary-dim" />
      ) : null}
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
  const toggleColorScheme = useConfigStore((s) => s.toggleColorScheme);
  const setShowCharacter = useConfigStore((s) => s.setShowCharacter);
  const badge = badgeText(unread);

  return (
    <nav
      className="flex h-full shrink-0 flex-col px-3 pb-3"
      style={{ width: 'var(--sidebar-w)', paddingTop: 'var(--traffic-lights-h)' }}
      data-sidebar
    >
      <button
        type="button"
        data-nav-item="brand"
        className={cn(
          'mb-4 flex items-center gap-3 rounded-lg p-2 text-left transition hover:bg-muted',
          pathname === '/status' && 'bg-card',
          locked && 'pointer-events-none opacity-40',
        )}
        onClick={() => {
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
      </button>
      <div className="flex flex-col gap-1">
        {ITEMS.map(({ label, path, Icon }) => (
          <NavButton key={path} label={label} active={isItemActive(path, pathname)} locked={locked} onClick={() => navigate(path)}>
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
          </NavButton>
        ))}
      </div>
      <div className="mt-auto flex flex-col gap-1 border-t border-border/60 pt-3">
        <NavButton
          label={colorScheme === 'dark' ? '亮色模式' : '暗色模式'}
          title={colorScheme === 'dark' ? '切换到亮色' : '切换到暗色'}
          active={false}
          locked={false}
          onClick={toggleColorScheme}
        >
          {colorScheme === 'dark' ? <SunIcon /> : <MoonIcon />}
          <span className="flex-1 text-left">{colorScheme === 'dark' ? '亮色模式' : '暗色模式'}</span>
        </NavButton>
        <NavButton
          label="托托"
          title={showCharacter ? '隐藏托托' : '显示托托'}
          active={false}
          locked={false}
          onClick={() => setShowCharacter(!showCharacter)}
        >
          <PersonIcon />
          <span className="flex-1 text-left">托托</span>
          <span
            data-character-chip
            className={cn(
              'rounded-full px-2 text-[11px] leading-5',
              showCharacter ? 'bg-success-container text-success-foreground' : 'bg-muted text-muted-foreground',
            )}
          >
            {showCharacter ? '显示中' : '已隐藏'}
          </span>
        </NavButton>
        <NavButton label="更多设置" active={pathname === '/settings'} locked={locked} onClick={() => navigate('/settings')}>
          <GearIcon />
          <span className="flex-1 text-left">更多设置</span>
        </NavButton>
      </div>
    </nav>
  );
}
