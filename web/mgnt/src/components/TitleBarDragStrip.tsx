import { invoke } from '../api/tolva';

// The strip across the top where the window buttons sit; pressing it moves the window.
export function TitleBarDragStrip() {
  return (
    <div
      data-drag-region
      className="fixed inset-x-0 top-0 z-40"
      style={{ height: 'var(--traffic-lights-h)' }}
      onMouseDown={(e) => {
        if (e.button === 0) invoke('start_drag').catch(() => {});
      }}
    />
  );
}
