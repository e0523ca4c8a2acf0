// Generated from the native event table by tools/contract/gen-contract.mjs; do not edit.
// Regenerate after changing an event: ninja -C build/test contract-gen
// Every event the pages hear, by name. The character page loads this file as it stands
// (the page store mounts this folder at /shared); the panel bundles it, with its types
// from events.gen.d.ts.

// Sent by the native side.
export const CHARACTER_VISIBILITY = 'tolva:character-visibility';
export const MGNT_VISIBILITY = 'tolva:mgnt-visibility';
export const DRAG_END = 'tolva:drag-end';
export const THEME_CHANGE = 'theme-change';
export const GATEWAY_STARTING = 'tolva:gateway-starting';
export const GATEWAY_STARTED = 'tolva:gateway-started';
export const INSTALL_PROGRESS = 'install-progress';
export const WS_CONNECTING = 'tolva:ws-connecting';
export const WS_CONNECTED = 'tolva:ws-connected';
export const WS_DISCONNECTED = 'tolva:ws-disconnected';
export const HELLO_OK = 'tolva:hello-ok';
export const AGENT_EVENT = 'tolva:agent-event';
export const CHAT_EVENT = 'tolva:chat-event';
export const CRON_EVENT = 'tolva:cron-event';
export const SESSION_MESSAGE = 'tolva:session-message';
export const SESSIONS_CHANGED = 'tolva:sessions-changed';
export const APPROVAL_REQUESTED = 'tolva:approval-requested';
export const APPROVAL_RESOLVED = 'tolva:approval-resolved';
export const GATEWAY_EVENT = 'tolva:gateway-event';
export const USER_MESSAGE = 'tolva:user-message';
export const AI_ERROR = 'tolva:ai-error';
export const JSON5_COPY_KEPT = 'tolva:json5-copy-kept';

// Sent by a page, through the relay commands.
export const UNREAD_SYNC = 'tolva:unread-sync';
export const MAIN_READ_STATE = 'tolva:main-read-state';
export const MGNT_READ_STATE = 'tolva:mgnt-read-state';
export const AI_RESPONSE = 'tolva:ai-response';
