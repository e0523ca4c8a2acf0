import { useEffect, useRef, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { useAppBootstrap } from '../hooks/useAppBootstrap';
import { useChatReadTracking } from '../hooks/useChatReadTracking';
import { useGatewayStore } from '../stores/gatewayStore';
import { GatewaySignal } from './GatewaySignal';
import { Json5Notice } from './Json5Notice';
import { OperationOverlay } from './OperationOverlay';
import { Sidebar } from './Sidebar';
import { SIDEBAR_KEY, SIDEBAR_VAR, sidebarWidthValue, storedSidebarWidth, widthAfterResize, widthWhileDragging } from './sidebarWidth';
import { TitleBarDragStrip } from './TitleBarDragStrip';
import { Toast } from './Toast';

// The redirect to the status page happens at most once per page load.
let redirected = false;

export function AppLayout() {
  useAppBootstrap();
  useChatReadTracking();
  const location = useLocation();
  const navigate = useNavigate();
  const gwState = useGatewayStore((s) => s.gwState);
  const [width, setWidth] = useState(storedSidebarWidth);
  const widthRef = useRef(width);
  widthRef.current = width;
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    void useGatewayStore.getState().refresh();
  }, []);

  useEffect(() => {
    const onResize = () => setWidth((w) => widthAfterResize(w, window.innerWidth));
    window.addEventListener('resize', onResize);
    onResize();
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    if (redirected) return;
    // The route as it is now, not as this render saw it: a place the user has gone to since
    // (a press as the frame came up, say) is not taken from them.
    const here = window.location.hash.replace(/^#/, '').split('?')[0] || '/';
    if ((gwState === 'not-installed' || gwState === 'broken') && location.pathname === '/' && here === '/') {
      redirected = true;
      navigate('/status');
    }
  }, [gwState, location.pathname, navigate]);

  useEffect(() => {
    window._hmt?.push(['_trackPageview', `/#${location.pathname}${location.search}`]);
  }, [location.pathname, location.search]);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = widthRef.current;
    setDragging(true);
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const move = (ev: MouseEvent) => setWidth(widthWhileDragging(startWidth, startX, ev.clientX, window.innerWidth));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      setDragging(false);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      try {
        localStorage.setItem(SIDEBAR_KEY, String(widthRef.current));
      } catch {
        // Private storage off: the width lasts for this page load.
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  return (
    <div className="flex h-full w-full" style={{ [SIDEBAR_VAR as string]: sidebarWidthValue(width) }}>
      <TitleBarDragStrip />
      <GatewaySignal />
      <Sidebar />
      <div
        role="separator"
        aria-orientation="vertical"
        data-sidebar-handle
        className={`w-1 shrink-0 cursor-col-resize transition-colors hover:bg-primary/20 ${dragging ? 'bg-primary/30' : ''}`}
        onMouseDown={startDrag}
      />
      <main className="relative flex min-w-0 flex-1 flex-col bg-surface-low">
        <Outlet />
        <Toast />
        <Json5Notice />
        <OperationOverlay />
      </main>
    </div>
  );
}
