// What the panel knows of the gateway and of the WebSocket session, with the actions that
// start, stop, restart, upgrade and re-read it.
import { create } from 'zustand';
import type { GatewayStats, GatewayStatus, LastFailedStart } from '../api/commands.gen';
import { hasShell, invoke, invokeQuiet } from '../api/tolva';
import { canTransition, refreshDecision, statsDecision, type GwState, type WsState } from './gatewayState';

export interface ChannelEntry {
  id: 'feishu' | 'wechat' | 'dingtalk' | 'qq';
  name: string;
  // 'loading' until the first answer, 'unread' when the list could not be read: neither says
  // the channel is not set up.
  status: 'loading' | 'unread' | 'not-configured' | 'connected';
}

export type { GatewayStats };

export interface ModelEntry {
  key: string;
  available?: boolean;
  is_default?: boolean;
  is_current?: boolean;
}

interface GatewayStoreState {
  gwState: GwState;
  wsState: WsState;
  gwVersion: string | null;
  gwIssue: string | null;
  // What keeps the gateway from reading its configuration, and why the last start failed:
  // from the last status answer, so each look says what is true now.
  gwConfigIssue: string | null;
  gwStartError: string | null;
  // The last start that failed, whatever its reason, with its time: a past event, which
  // says nothing of the state now.
  gwLastFailedStart: LastFailedStart | null;
  latestVersion: string | null;
  gwStats: GatewayStats | null;
  channels: ChannelEntry[];
  // Why the channel list could not be read, or null.
  channelsError: string | null;
  models: ModelEntry[];
  // Whether get_models_status has answered once: before that an empty list says nothing.
  modelsLoaded: boolean;
  gwStartingAt: number | null;
  transition(to: GwState): void;
  startGateway(): Promise<void>;
  stopGateway(): Promise<void>;
  restartGateway(): Promise<void>;
  refreshModels(): Promise<void>;
  refreshStats(): Promise<void>;
  upgradeGateway(): Promise<void>;
  refresh(): Promise<void>;
  onSessionLost(): void;
  onSessionUp(): void;
}

const initialChannels = (): ChannelEntry[] => [
  { id: 'feishu', name: '飞书', status: 'loading' },
  { id: 'wechat', name: '微信', status: 'loading' },
  { id: 'dingtalk', name: '钉钉', status: 'loading' },
  { id: 'qq', name: 'QQ', status: 'loading' },
];

function modelsOf(result: unknown): ModelEntry[] {
  if (Array.isArray(result)) return result as ModelEntry[];
  const models = (result as { models?: unknown } | null)?.models;
  return Array.isArray(models) ? (models as ModelEntry[]) : [];
}

// What every status answer says, whichever look asked for it.
const statusFacts = (s: GatewayStatus) => ({
  gwVersion: s.version ?? null,
  gwIssue: s.issue ?? null,
  gwConfigIssue: s.config_issue ?? null,
  gwStartError: s.start_error ?? null,
  gwLastFailedStart: s.last_failed_start ?? null,
});

// The start the panel has in flight; a second start while it runs waits for the same one.
let startInFlight: Promise<void> | null = null;

export const useGatewayStore = create<GatewayStoreState>()((set, get) => {
  const channelsRequest = () =>
    invoke('get_channels_status')
      .then((list) => {
        if (!Array.isArray(list)) return;
        set({
          channelsError: null,
          channels: get().channels.map((c) => {
            const entry = list.find((e) => e?.id === c.id);
            return entry ? { ...c, status: entry.configured === true ? 'connected' : 'not-configured' } : c;
          }),
        });
      })
      .catch((e: unknown) => {
        set({
          channelsError: typeof e === 'string' && e !== '' ? e : '通道列表未能读取',
          channels: get().channels.map((c) => ({ ...c, status: 'unread' })),
        });
      });
  const modelsRequest = () =>
    invoke('get_models_status')
      .then((r) => set({ models: modelsOf(r) }))
      .catch(() => {})
      .finally(() => {
        if (!get().modelsLoaded) set({ modelsLoaded: true });
      });
  const statsRequest = () =>
    invoke('get_gateway_stats')
      .then((s) => set({ gwStats: s }))
      .catch(() => {});

  return {
    gwState: 'scanning',
    wsState: 'disconnected',
    gwVersion: null,
    gwIssue: null,
    gwConfigIssue: null,
    gwStartError: null,
    gwLastFailedStart: null,
    latestVersion: null,
    gwStats: null,
    channels: initialChannels(),
    channelsError: null,
    models: [],
    modelsLoaded: false,
    gwStartingAt: null,

    transition(to) {
      const from = get().gwState;
      if (to === from) return;
      if (!canTransition(from, to)) {
        console.warn(`[gw] invalid transition: ${from} → ${to}, ignored`);
        return;
      }
      if (to === 'starting' || to === 'restarting') set({ gwState: to, gwStartingAt: Date.now() });
      else if (from === 'starting' || from === 'restarting') set({ gwState: to, gwStartingAt: null });
      else set({ gwState: to });
    },

    startGateway() {
      if (!hasShell()) return Promise.resolve();
      if (startInFlight) return startInFlight;
      const run = (async () => {
        get().transition('starting');
        try {
          await invoke('start_gateway');
        } catch (error) {
          // The start is over: out of "starting" first, or the re-read, which never moves a
          // start in progress anywhere but to "running", would leave it starting for good.
          get().transition('stopped');
          await get().refresh();
          throw error;
        }
        get().transition('running');
        void get().refreshStats();
      })();
      startInFlight = run;
      const clear = () => {
        if (startInFlight === run) startInFlight = null;
      };
      run.then(clear, clear);
      return run;
    },

    async stopGateway() {
      try {
        await invoke('stop_gateway');
      } catch (error) {
        // The stop may have half happened: show what the gateway is doing now.
        get().transition('stopped');
        await get().refresh();
        throw error;
      }
      get().transition('stopped');
      // What a start would meet now is shown with the stopped gateway.
      void get().refreshStats();
    },

    async restartGateway() {
      get().transition('restarting');
      try {
        await invoke('restart_gateway');
      } catch (error) {
        get().transition('stopped');
        await get().refresh();
        throw error;
      }
      get().transition('running');
      void get().refreshStats();
    },

    refreshModels: () => modelsRequest(),

    async refreshStats() {
      const status = invoke('check_gateway_status')
        .then((s) => {
          if (!s) return;
          set(statusFacts(s));
          const to = statsDecision(s, get().gwStartingAt !== null);
          if (to) get().transition(to);
        })
        .catch(() => {});
      await Promise.allSettled([status, statsRequest(), channelsRequest(), modelsRequest()]);
    },

    async upgradeGateway() {
      await invoke('install_openclaw', { force: true });
    },

    // A session also ends when the gateway dies: its state is asked once more, so that a
    // gateway that is gone is not shown running until the next full read. Only a gateway
    // still shown running and found gone is marked stopped: a restart under way has its
    // own states, and an answer that arrives after one began changes nothing.
    onSessionLost() {
      if (get().gwState !== 'running') return;
      invoke('check_gateway_status')
        .then((s) => {
          if (!s) return;
          set(statusFacts(s));
          if (!s.running && get().gwState === 'running') get().transition('stopped');
        })
        .catch(() => {});
    },
    // A gateway that restarted by itself (after a change to its configuration, say) comes
    // back with a new session while it is shown stopped: it is read again, once. A session
    // also proves that the launch start is over: shown starting without a start of this
    // page's own, the page may have missed its end (it came while the page was still
    // subscribing), and the quick check puts it right.
    onSessionUp() {
      const { gwState, gwStartingAt } = get();
      if (gwState === 'stopped') void get().refresh();
      else if (gwState === 'starting' && gwStartingAt === null) void get().refreshStats();
    },

    async refresh() {
      if (!hasShell()) {
        await new Promise((resolve) => setTimeout(resolve, 1500));
        get().transition('running');
        return;
      }
      if (get().gwStartingAt === null) set({ gwState: 'scanning' });
      const side = [channelsRequest(), modelsRequest(), statsRequest()];
      invoke('check_latest_version')
        .then((v) => set({ latestVersion: typeof v === 'string' ? v : null }))
        .catch(() => {});
      const [status, bootState, manualStop] = await Promise.all([
        invokeQuiet('check_gateway_status', {}, null),
        invokeQuiet('get_gateway_boot_state', {}, 0),
        invokeQuiet('get_manual_stop', {}, false),
      ]);
      if (status) set(statusFacts(status));
      const decision = refreshDecision(status, bootState, manualStop, get().gwStartingAt !== null);
      // Answers read before the launch start ended must not put a gateway whose session is
      // up back to starting.
      if (decision.kind === 'set' && decision.to === 'starting' && get().wsState === 'connected') get().transition('running');
      else if (decision.kind === 'transition') get().transition(decision.to);
      else if (decision.kind === 'set') set({ gwState: decision.to });
      await Promise.allSettled(side);
    },
  };
});
