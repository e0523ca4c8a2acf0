import { useNavigate } from 'react-router';
import { useGatewayStore } from '../stores/gatewayStore';
import { signalLook } from '../stores/gatewayState';

const COLOURS = {
  green: ['var(--success)', 'color-mix(in srgb, var(--success) 20%, transparent)'],
  amber: ['var(--warning)', 'color-mix(in srgb, var(--warning) 20%, transparent)'],
  red: ['var(--destructive)', 'color-mix(in srgb, var(--destructive) 20%, transparent)'],
  gray: ['color-mix(in srgb, var(--muted-foreground) 60%, transparent)', 'color-mix(in srgb, var(--muted-foreground) 15%, transparent)'],
} as const;

export function GatewaySignal() {
  const gwState = useGatewayStore((s) => s.gwState);
  const wsState = useGatewayStore((s) => s.wsState);
  const navigate = useNavigate();
  const look = signalLook(gwState, wsState);
  const [lit, dim] = COLOURS[look.colour];
  return (
    <button
      type="button"
      className={`fixed right-3 top-2 z-50 flex h-6 items-end gap-[2px] px-1 ${look.pulsing ? 'signal-pulse' : ''}`}
      title={look.label}
      aria-label={look.label}
      data-level={look.level}
      data-colour={look.colour}
      data-pulsing={look.pulsing}
      onClick={() => navigate('/status')}
    >
      {[6, 10, 14].map((h, i) => (
        <span key={h} className="block w-1 rounded-sm" style={{ height: h, background: look.level >= i + 1 ? lit : dim }} />
      ))}
    </button>
  );
}
