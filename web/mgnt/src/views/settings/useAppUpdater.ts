// The application's own updates through the shell's updater, checked while the settings
// page is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { checkAppUpdate, downloadAndInstallAppUpdate, errorText, hasShell, type AppUpdate } from '../../api/tolva';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';
export type CheckOutcome = { kind: 'found'; version: string } | { kind: 'none' } | { kind: 'failed'; error: string } | { kind: 'skipped' };

const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

export function useAppUpdater() {
  const [status, setStatus] = useState<UpdaterStatus>('idle');
  const [error, setError] = useState<string | null>(null);
  const [update, setUpdate] = useState<AppUpdate | null>(null);
  const held = useRef<AppUpdate | null>(null);

  const checkForUpdate = useCallback(async (): Promise<CheckOutcome> => {
    if (!hasShell()) return { kind: 'skipped' };
    setStatus('checking');
    setError(null);
    try {
      const found = await checkAppUpdate();
      held.current = found ?? null;
      setUpdate(found ?? null);
      if (found) {
        setStatus('available');
        return { kind: 'found', version: found.version };
      }
      setStatus('idle');
      return { kind: 'none' };
    } catch (e) {
      const text = errorText(e);
      setError(text);
      setStatus('error');
      return { kind: 'failed', error: text };
    }
  }, []);

  // Resolves with the failure's text, or null; the caller tells the user, since a failed
  // install leaves the row looking as it does after a good one.
  const downloadAndInstall = useCallback(async (): Promise<string | null> => {
    if (!held.current) return null;
    setStatus('downloading');
    try {
      await downloadAndInstallAppUpdate((e) => {
        if (e.event === 'Finished') setStatus('ready');
      });
      setStatus('ready');
      return null;
    } catch (e) {
      const text = errorText(e);
      setError(text);
      setStatus('error');
      return text;
    }
  }, []);

  useEffect(() => {
    if (!hasShell()) return undefined;
    void checkForUpdate();
    const id = window.setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
    return () => window.clearInterval(id);
  }, [checkForUpdate]);

  return { status, error, version: update?.version ?? null, checkForUpdate, downloadAndInstall };
}
