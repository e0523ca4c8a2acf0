// Generated from the native event table by tools/contract/gen-contract.mjs; do not edit.
// Regenerate after changing an event: ninja -C build/test contract-gen

export interface AiErrorEvent {
  id: string;
  error: string;
  sessionKey: string;
}

export interface ApprovalEvent {
  kind: string;
  payload: unknown;
}

export interface GatewayEventEnvelope {
  event: string;
  payload: unknown;
}

export interface InstallProgress {
  stage: string;
  percent: number;
  message: string;
}

export interface Json5CopyNotice {
  file: string;
  copy: string;
}

export interface MainReadStateEvent {
  read: boolean;
}

export interface MgntReadStateEvent {
  reading: boolean;
}

export interface UnreadSyncEvent {
  count: number;
}

export interface UserMessageEvent {
  id: string;
  text: string;
  ts: number;
  sessionKey: string;
}

export declare const CHARACTER_VISIBILITY: 'tolva:character-visibility';
export declare const MGNT_VISIBILITY: 'tolva:mgnt-visibility';
export declare const DRAG_END: 'tolva:drag-end';
export declare const THEME_CHANGE: 'theme-change';
export declare const GATEWAY_STARTING: 'tolva:gateway-starting';
export declare const GATEWAY_STARTED: 'tolva:gateway-started';
export declare const INSTALL_PROGRESS: 'install-progress';
export declare const WS_CONNECTING: 'tolva:ws-connecting';
export declare const WS_CONNECTED: 'tolva:ws-connected';
export declare const WS_DISCONNECTED: 'tolva:ws-disconnected';
export declare const HELLO_OK: 'tolva:hello-ok';
export declare const AGENT_EVENT: 'tolva:agent-event';
export declare const CHAT_EVENT: 'tolva:chat-event';
export declare const CRON_EVENT: 'tolva:cron-event';
export declare const SESSION_MESSAGE: 'tolva:session-message';
export declare const SESSIONS_CHANGED: 'tolva:sessions-changed';
export declare const APPROVAL_REQUESTED: 'tolva:approval-requested';
export declare const APPROVAL_RESOLVED: 'tolva:approval-resolved';
export declare const GATEWAY_EVENT: 'tolva:gateway-event';
export declare const USER_MESSAGE: 'tolva:user-message';
export declare const AI_ERROR: 'tolva:ai-error';
export declare const JSON5_COPY_KEPT: 'tolva:json5-copy-kept';
export declare const UNREAD_SYNC: 'tolva:unread-sync';
export declare const MAIN_READ_STATE: 'tolva:main-read-state';
export declare const MGNT_READ_STATE: 'tolva:mgnt-read-state';
export declare const AI_RESPONSE: 'tolva:ai-response';

// Each event's payload, by name.
export interface EventPayloads {
  'tolva:character-visibility': boolean;
  'tolva:mgnt-visibility': boolean;
  'tolva:drag-end': null;
  'theme-change': string;
  'tolva:gateway-starting': null;
  'tolva:gateway-started': null;
  'install-progress': InstallProgress;
  'tolva:ws-connecting': null;
  'tolva:ws-connected': null;
  'tolva:ws-disconnected': null;
  'tolva:hello-ok': unknown;
  'tolva:agent-event': unknown;
  'tolva:chat-event': unknown;
  'tolva:cron-event': unknown;
  'tolva:session-message': unknown;
  'tolva:sessions-changed': unknown;
  'tolva:approval-requested': ApprovalEvent;
  'tolva:approval-resolved': ApprovalEvent;
  'tolva:gateway-event': GatewayEventEnvelope;
  'tolva:user-message': UserMessageEvent;
  'tolva:ai-error': AiErrorEvent;
  'tolva:json5-copy-kept': Json5CopyNotice;
  'tolva:unread-sync': UnreadSyncEvent;
  'tolva:main-read-state': MainReadStateEvent;
  'tolva:mgnt-read-state': MgntReadStateEvent;
  'tolva:ai-response': unknown;
}

export type EventName = keyof EventPayloads;
