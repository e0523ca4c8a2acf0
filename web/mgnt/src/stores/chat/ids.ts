const rand = (n: number) => {
  let s = '';
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
};

export const newMessageId = () => `m_${Date.now()}_${rand(5)}`;
export const newHistoryId = (ts: number) => `h_${ts}_${rand(3)}`;
export const newSessionMessageId = () => `sm_${Date.now()}_${rand(5)}`;
export const newErrorId = (ts: number) => `err_${ts}_${rand(3)}`;
