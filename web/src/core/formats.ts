// Sizes, numbers, times and name comparison as the pages show them.

import { currentLocale } from './lang';

const units = ['KB', 'MB', 'GB', 'TB', 'PB'];

/** "N B" below 1024, else KB … PB with two, one or no decimals (below 10, below 100, above). */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${units[unit]}`;
}

function absent(value: number | null | undefined): value is null | undefined {
  return value === null || value === undefined || Number.isNaN(value);
}

/** A number grouped by the page's locale; empty for none. */
export function formatNumber(n: number | null | undefined): string {
  if (absent(n)) return '';
  return new Intl.NumberFormat(currentLocale()).format(n);
}

/** Compares two texts by the page's locale. */
export function compareText(a: string, b: string, options?: Intl.CollatorOptions): number {
  return a.localeCompare(b, currentLocale(), options);
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as "YYYY-MM-DD HH:mm"; empty for none. */
export function formatTime(ms: number | null | undefined): string {
  if (absent(ms)) return '';
  const d = new Date(ms);
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}`
  );
}

/** Local time as "YYYY-MM-DD HH:mm:ss"; empty for none. */
export function formatTimeSeconds(ms: number | null | undefined): string {
  if (absent(ms)) return '';
  return `${formatTime(ms)}:${two(new Date(ms).getSeconds())}`;
}
