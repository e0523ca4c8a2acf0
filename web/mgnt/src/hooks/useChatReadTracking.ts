// The chat counts as read while its route shows in a focused, visible window.
import { useEffect, useState } from 'react';
import { useLocation } from 'react-router';
import { useUnreadStore } from '../stores/unreadStore';

export function useChatReadTracking(): void {
  const { pathname } = useLocation();
  const [focused, setFocused] = useState(() => document.hasFocus());
  const [visible, setVisible] = useState(() => document.visibilityState === 'visible');

  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    const onVisibility = () => setVisible(document.visibilityState === 'visible');
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  useEffect(() => {
    const reading = pathname === '/' && focused && visible;
    const store = useUnreadStore.getState();
    store.setChatReading(reading);
    if (reading) {
      useUnreadStore.setState({ chatUnread: 0 });
      store.markAllRead();
    }
  }, [pathname, focused, visible]);
}
