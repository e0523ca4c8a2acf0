declare const __TOLVA_MAKER_API_URL__: string;
declare const __TOLVA_FONT_CSS_HOST__: string;
declare const __TOLVA_ANALYTICS_SITE_ID__: string;
declare const __TOLVA_CATALOG_URL__: string;
declare const __TOLVA_OPENROUTER_MODELS_URL__: string;
declare const __TOLVA_SITE_URL__: string;
declare const __TOLVA_REPO_HOST__: string;
declare const __TOLVA_FOUNDER_NAME__: string;

interface Window {
  _hmt?: unknown[][];
  tolva?: import('./api/tolva').PageApi;
  __chatStore?: unknown;
  // The stored colour scheme, set by the shell before the page's scripts run.
  __tolvaLook?: { colorScheme?: string };
}
