// @ts-check
// The one Chinese line a page shows beside an error text that reached the user as it came
// (the native side's and the gateway's lower-level texts are English): what happened, and
// what to do where there is something to do. Both pages read the same table; the panel can
// offer a way to the status page, the character window names it.

/**
 * @typedef {object} ErrorHint
 * @property {string} text the line the panel shows
 * @property {string} away the line the character window shows (it has no status page)
 * @property {'status' | null} action where the panel's button leads
 */

/** @type {{ re: RegExp, hint: ErrorHint }[]} */
const HINTS = [
  {
    re: /gateway websocket not connected/i,
    hint: { text: '网关未运行，请在运行状态页启动网关', away: '网关未运行，请在管理面板的运行状态页启动网关', action: 'status' },
  },
  {
    re: /websocket disconnected|response channel closed/i,
    hint: {
      text: '与网关的连接中断了，请在运行状态页查看网关',
      away: '与网关的连接中断了，请在管理面板的运行状态页查看网关',
      action: 'status',
    },
  },
  {
    re: /unknown or expired approval id/i,
    hint: {
      text: '这条审批已过期：网关已不再保留这个请求，无需再处理',
      away: '这条审批已过期：网关已不再保留这个请求，无需再处理',
      action: null,
    },
  },
  {
    re: /\brequest timeout \(\d+s\)/i,
    hint: { text: '网关没有及时回应，请稍后再试', away: '网关没有及时回应，请稍后再试', action: null },
  },
];

/**
 * The hint for an error text, or null when the text is not one the table knows.
 * @param {string} text
 * @returns {ErrorHint | null}
 */
export function errorHint(text) {
  const t = String(text ?? '');
  return HINTS.find((h) => h.re.test(t))?.hint ?? null;
}

/**
 * Whether an approval's answer says the gateway no longer holds the request.
 * @param {string} text
 */
export function isExpiredApprovalError(text) {
  return /unknown or expired approval id|approval expired or not found/i.test(String(text ?? ''));
}
