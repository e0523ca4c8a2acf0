declare const __TOLVA_MAKER_API_URL__: string;
declare const __TOLVA_FONT_CSS_HOST__: string;
declare const __TOLVA_ANALYTICS_SITE_ID__: string;

interface Window {
  _hmt?: unknown[][];
  tolva?: import('./api/tolva').PageApi;
  __chatStore?: unknown;
}
