// The provider's API key: its help, the field, and what the check of the key says.
import type { ChangeEvent } from 'react';
import { BulbIcon } from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import { Input } from '../../components/ui';
import { cn } from '../../lib/cn';
import type { Provider } from './catalog';
import type { ValidationState } from './keyValidation';

export function KeyField({
  provider,
  apiKey,
  keyFromStore,
  showKey,
  helpOpen,
  vState,
  vMessage,
  onKey,
  onReplaceStored,
  onToggleShow,
  onToggleHelp,
}: {
  provider: Provider;
  apiKey: string;
  keyFromStore: boolean;
  showKey: boolean;
  helpOpen: boolean;
  vState: ValidationState;
  vMessage: string;
  onKey(key: string): void;
  onReplaceStored(typed: string): void;
  onToggleShow(): void;
  onToggleHelp(): void;
}) {
  const change = (e: ChangeEvent<HTMLInputElement>) => {
    if (keyFromStore) {
      // A stored key is replaced, never edited, so it cannot be read back in clear.
      onReplaceStored((e.nativeEvent as InputEvent).data ?? '');
      return;
    }
    onKey(e.target.value);
  };
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between text-sm">
        <span>API Key</span>
        <button type="button" className="text-xs text-primary" onClick={onToggleHelp}>
          {helpOpen ? '收起' : '如何获取？'}
        </button>
      </div>
      {helpOpen && (
        <div className="rounded-md bg-muted p-2 text-xs" data-key-help>
          <BulbIcon width={12} height={12} className="mr-1 inline-block align-[-1px] text-warning" />
          {provider.auth.tip}
          {provider.auth.url && (
            <>
              {' '}
              <code>{provider.auth.url}</code>
            </>
          )}
        </div>
      )}
      <div className="relative">
        <Input
          data-field="api-key"
          value={apiKey}
          placeholder={provider.auth.placeholder}
          type={showKey && !keyFromStore ? 'text' : 'password'}
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          className={cn('pr-24', vState === 'ok' && 'border-success', vState === 'error' && 'border-destructive')}
          onChange={change}
        />
        <span className="absolute right-2 top-1/2 flex -translate-y-1/2 items-center gap-2 text-xs">
          <span data-key-state={vState}>
            {vState === 'validating' ? <Spinner /> : vState === 'ok' ? '✓' : vState === 'error' ? '✗' : ''}
          </span>
          {!keyFromStore && (
            <button type="button" className="text-primary" onClick={onToggleShow}>
              {showKey ? '隐藏' : '显示'}
            </button>
          )}
        </span>
      </div>
      {vMessage && (
        <div className={cn('text-xs', vState === 'error' ? 'text-destructive' : 'text-muted-foreground')} data-key-message>
          {vMessage}
        </div>
      )}
    </div>
  );
}
