// The panel's start-up effects: preferences, analytics, the character's visibility check,
// the gateway connection and the subscriptions to what the native side pushes.
import { useEffect } from 'react';
import type { EventName } from '../../../shared/events.gen.js';
import { invoke, listen } from '../api/tolva';
import { subscribeSession, useChatStore } from '../stores/chatStore';
import { useConfigStore } from '../stores/configStore';
import { useGatewayStore } from '../stores/gatewayStore';
import { useJson5NoticeStore } from '../stores/json5NoticeStore';
import { unreadFromSync, useUnreadStore } from '../stores/unreadStore';
import {
  AGENT_EVENT,
  AI_ERROR,
  APPROVAL_REQUESTED,
  APPROVAL_RESOLVED,
  CRON_EVENT,
  GATEWAY_STARTED,
  GATEWAY_STARTING,
  HELLO_OK,
  JSON5_COPY_KEPT,
  MAIN_READ_STATE,
  SESSION_MESSAGE,
  UNREAD_SYNC,
  USER_MESSAGE,
  WS_CONNECTED,
  WS_CONNECTING,
  WS_DISCONNECTED,
} from '../../../shared/events.gen.js';

export const CRON_RELOAD_DELAY_MS = 1000;

export function useAppBootstrap(): void {
  useEffect(() => {
    void useConfigStore.getState().loadConfig();
    invoke('start_analytics').catch(() => {});

    const checkHidden = () => {
      invoke('is_app_hidden')
        .then((hidden) => {
          if (typeof hidden === 'boolean') useConfigStore.setState({ showCharacter: !hidden, characterKnown: true });
        })
        .catch(() => {});
    };
    checkHidden();
    const hiddenTimer = setInterval(checkHidden, 1000);

    // The session may come up while the subscriptions below are still being made, so the
    // status is asked again once they are all in place and when the connect call returns.
    const checkWs = () => {
      invoke('gateway_ws_status')
        .then((up) => {
          if (gone) return;
          useGatewayStore.setState({ wsState: up === true ? 'connected' : 'disconnected' });
          // A session that came up unannounced frees the queue and ends a start all the same.
          if (up === true) {
            useChatStore.getState().onSessionUp();
            useGatewayStore.getState().onSessionUp();
          }
        })
        .catch(() => {});
    };
    let gone = false;
    invoke('connect_gateway').then(checkWs, (e) => console.warn('[ws] connect_gateway failed:', e));
    checkWs();

    const chat = () => useChatStore.getState();
    const gw = useGatewayStore;
    const cronTimers = new Set<ReturnType<typeof setTimeout>>();
    const subscriptions: [EventName, (payload: unknown) => void][] = [
      [USER_MESSAGE, (p) => chat().ingestUserMessage(p)],
      [AGENT_EVENT, (p) => chat().ingestAgentEvent(p)],
      [SESSION_MESSAGE, (p) => chat().ingestSessionMessage(p)],
      [AI_ERROR, (p) => chat().ingestAiError(p)],
      [
        WS_CONNECTED,
        () => {
          gw.setState({ wsState: 'connected' });
          void subscribeSession();
          chat().onSessionUp();
          gw.getState().onSessionUp();
        },
      ],
      [HELLO_OK, (p) => chat().onHello(p)],
      [WS_CONNECTING, () => gw.setState({ wsState: 'connecting' })],
      [
        WS_DISCONNECTED,
        () => {
          gw.setState({ wsState: 'disconnected' });
          chat().onSessionLost();
          gw.getState().onSessionLost();
        },
      ],
      [
        MAIN_READ_STATE,
        (p) => {
          if ((p as { read?: unknown } | null)?.read) useUnreadStore.setState({ chatUnread: 0 });
        },
      ],
      [UNREAD_SYNC, (p) => useUnreadStore.setState({ chatUnread: unreadFromSync(p) })],
      [GATEWAY_STARTING, () => gw.setState({ gwState: 'starting' })],
      [
        GATEWAY_STARTED,
        () => {
          gw.setState({ gwState: 'running', gwStartingAt: null });
          void gw.getState().refreshStats();
        },
      ],
      [
        CRON_EVENT,
        (p) => {
          if ((p as { action?: unknown } | null)?.action !== 'finished') return;
          const t = setTimeout(() => {
            cronTimers.delete(t);
            void chat().loadHistory();
          }, CRON_RELOAD_DELAY_MS);
          cronTimers.add(t);
        },
      ],
      [APPROVAL_RESOLVED, (p) => chat().onApprovalResolved(p)],
      [APPROVAL_REQUESTED, (p) => chat().onApprovalRequested(p)],
      [JSON5_COPY_KEPT, () => void useJson5NoticeStore.getState().take()],
    ];

    const unlisteners: (() => void)[] = [];
    void (async () => {
      for (const [name, handler] of subscriptions) {
        const off = await listen(name, handler).catch(() => () => {});
        if (gone) off();
        else unlisteners.push(off);
      }
      if (!gone) checkWs();
      // What was rewritten before the page could hear of it (the start's repair): asked
      // once the subscription is in place, so that nothing falls between the two.
      if (!gone) void useJson5NoticeStore.getState().take();
    })();

    return () => {
      gone = true;
      clearInterval(hiddenTimer);
      for (const t of cronTimers) clearTimeout(t);
      for (const off of unlisteners.splice(0)) off();
    };
  }, []);
}
