// The messaging channels the panel knows, and how an installer's output line is shown.

export interface CatalogChannel {
  id: 'feishu' | 'wechat' | 'dingtalk' | 'qq';
  name: string;
  color: string;
  abbr: string;
  logo: string;
  description: string;
  ready: boolean;
  command: string;
  scanHint: string;
  setupText: string;
}

export const CHANNEL_CATALOG: CatalogChannel[] = [
  {
    id: 'feishu',
    name: '飞书',
    color: '#1e6fff',
    abbr: '飞',
    logo: './logos/feishu.svg',
    description: '飞书机器人',
    ready: true,
    command: '$ npx -y @larksuite/openclaw-lark install',
    scanHint: '用飞书 App 扫描上方二维码',
    setupText: '运行飞书官方安装脚本，引导你扫码创建机器人并自动写入配置。\n全程无需手动填写 API Key。',
  },
  {
    id: 'wechat',
    name: '微信',
    color: '#07c160',
    abbr: '微',
    logo: './logos/wechat.svg',
    description: '微信个人号',
    ready: true,
    command: '$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install',
    scanHint: '用微信扫描上方二维码',
    setupText: '运行微信官方安装脚本，引导你扫码授权微信个人号接入 AI Agent。',
  },
  {
    id: 'dingtalk',
    name: '钉钉',
    color: '#0089ff',
    abbr: '钉',
    logo: './logos/dingtalk.svg',
    description: '钉钉群机器人',
    ready: false,
    command: '',
    scanHint: '',
    setupText: '',
  },
  {
    id: 'qq',
    name: 'QQ',
    color: '#12b7f5',
    abbr: 'QQ',
    logo: './logos/qq.svg',
    description: 'QQ 机器人',
    ready: false,
    command: '',
    scanHint: '',
    setupText: '',
  },
];

// The native side already strips terminal sequences; this catches what it lets through (and
// the demonstration's lines) so that no control character reaches the terminal view.
export function cleanTerminalLine(line: string): string {
  return line
    .replace(/\u001b\[[0-?]*[ -/]*[@-~]/g, '')
    .replace(/\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\|$)/g, '')
    .replace(/\u001b[@-_]?/g, '')
    .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '');
}

// Lines holding the installers' text QR codes get a square font so the code stays scannable.
export const isQrLine = (line: string) => /[▀▄█▌▐]/.test(line);

export type LinePart = { text: string } | { link: string };

// Splits a line into plain text and https links; a link ends at white space, a quote, ")" or "]".
export function lineParts(line: string): LinePart[] {
  const parts: LinePart[] = [];
  const re = /https:\/\/[^\s"')\]]+/g;
  let last = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m.index > last) parts.push({ text: line.slice(last, m.index) });
    parts.push({ link: m[0] });
    last = m.index + m[0].length;
  }
  if (last < line.length || parts.length === 0) parts.push({ text: line.slice(last) });
  return parts;
}
