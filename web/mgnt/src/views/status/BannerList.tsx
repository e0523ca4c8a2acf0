// The maker's banners on the status page; a click opens the banner's link outside the panel.
import { hasShell, invoke, isWebLink } from '../../api/tolva';
import { trackEvent } from '../../api/maker';
import { Button } from '../../components/ui';
import type { Banner } from './useStatusData';

async function openBanner(b: Banner) {
  const url = b.linkUrl ?? '';
  if (!url) return;
  trackEvent('banner.click', { title: b.title, linkUrl: url });
  const fallback = () => {
    if (isWebLink(url)) window.open(url, '_blank', 'noopener,noreferrer');
  };
  if (!hasShell()) return fallback();
  try {
    await invoke('open_url', { url });
  } catch {
    fallback();
  }
}

export function BannerList({ banners }: { banners: Banner[] }) {
  return (
    <div className="flex flex-col gap-2">
      {banners.map((b, i) => (
        <div
          key={i}
          role="button"
          tabIndex={0}
          title={b.title}
          data-banner
          onClick={() => void openBanner(b)}
          className="flex cursor-pointer items-center gap-3 rounded-lg border border-muted bg-card px-4 py-2"
        >
          {b.imageUrl && (
            <img
              src={b.imageUrl}
              alt=""
              width={32}
              height={32}
              onError={(e) => {
                e.currentTarget.style.display = 'none';
              }}
            />
          )}
          <span className="flex-1 truncate text-sm">{b.title}</span>
          <Button
            size="sm"
            variant="secondary"
            onClick={(e) => {
              e.stopPropagation();
              void openBanner(b);
            }}
          >
            了解详情
          </Button>
        </div>
      ))}
    </div>
  );
}
