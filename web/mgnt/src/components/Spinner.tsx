import type { HTMLAttributes } from 'react';
import { cn } from '../lib/cn';

// A small ring in the text's colour; a size in className replaces the default one.
export function Spinner({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      aria-hidden
      className={cn('inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent', className)}
      {...rest}
    />
  );
}
