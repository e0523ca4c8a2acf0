import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// Later utilities win over conflicting earlier ones ("px-2" then "px-4" gives "px-4").
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
