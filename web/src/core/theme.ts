// Colour themes. A page shows its theme through the document root's data-theme attribute; the
// "system" theme follows the platform's light or dark preference while it is applied.

import { translateUi } from './lang';

export const themeNames = ['dark', 'light', 'moranti', 'nc', 'silver', 'system'] as const;
export type ThemeName = (typeof themeNames)[number];

const labels: Record<ThemeName, string> = {
  dark: '深色',
  light: '淺色',
  moranti: '莫蘭迪',
  nc: 'NC 經典',
  silver: '銀鑽',
  system: '跟隨系統',
};

export function isThemeName(value: unknown): value is ThemeName {
  return typeof value === 'string' && (themeNames as readonly string[]).includes(value);
}

/** The label of a theme in the page's language. */
export function themeLabel(name: ThemeName): string {
  return translateUi(labels[name]);
}

interface MediaQueryLike {
  matches: boolean;
  addEventListener(type: 'change', listener: () => void): void;
  removeEventListener(type: 'change', listener: () => void): void;
}

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function root(): { setAttribute(name: string, value: string): void } | null {
  return (globalThis as { document?: Document }).document?.documentElement ?? null;
}

function lightQuery(): MediaQueryLike | null {
  const g = globalThis as { matchMedia?: (query: string) => MediaQueryLike };
  return typeof g.matchMedia === 'function' ? g.matchMedia(LIGHT_QUERY) : null;
}

// The "system" follower of the last applyTheme; another applyTheme ends it.
let stopFollowing: (() => void) | null = null;

/**
 * Shows a theme. For "system" the page takes "light" or "dark" from the platform's preference
 * and keeps following its changes until another theme is applied or the returned function is
 * called (when the page part that applied the theme goes away).
 */
export function applyTheme(name: ThemeName): () => void {
  stopFollowing?.();
  stopFollowing = null;
  const el = root();
  if (name !== 'system') {
    el?.setAttribute('data-theme', name);
    return () => {};
  }
  const query = lightQuery();
  const show = () => el?.setAttribute('data-theme', query?.matches ? 'light' : 'dark');
  show();
  if (!query) return () => {};
  query.addEventListener('change', show);
  const stop = () => {
    query.removeEventListener('change', show);
    if (stopFollowing === stop) stopFollowing = null;
  };
  stopFollowing = stop;
  return stop;
}

/** The theme of a confirm or prompt window: the one its ready record names, else "dark". */
export function themeOfReadyRecord(record: unknown): ThemeName {
  const theme = (record as { theme?: unknown } | null | undefined)?.theme;
  return isThemeName(theme) ? theme : 'dark';
}

interface FocusSource {
  addEventListener(type: 'focus', listener: () => void): void;
  removeEventListener(type: 'focus', listener: () => void): void;
}

export interface ThemeFollower {
  /** The theme name to show now. */
  readonly value: ThemeName;
  /** Stops reading; the value stays as it is. */
  stop(): void;
}

export interface FollowOptions {
  /** Told each time a read sets the value. */
  onChange?: (name: ThemeName) => void;
  /** Where window focus is reported; the page's window by default. */
  focusSource?: FocusSource | null;
}

/**
 * Keeps the theme setting of the main program for the editor, terminal and remote-desktop viewer
 * pages. The value starts at the fallback; while enabled, `read` runs at once and again each time
 * the window gains focus. A theme name from a read becomes the value, anything else the fallback,
 * and a failed read changes nothing. Of overlapping reads only the latest may set the value.
 */
export function followThemeSetting(
  enabled: boolean,
  read: () => unknown,
  fallback: ThemeName = 'dark',
  options: FollowOptions = {},
): ThemeFollower {
  let value: ThemeName = fallback;
  let latest = 0;
  let stopped = false;
  const focus =
    options.focusSource !== undefined
      ? options.focusSource
      : ((globalThis as { window?: FocusSource }).window ?? null);

  const readNow = () => {
    const ticket = ++latest;
    Promise.resolve()
      .then(read)
      .then(
        (answer) => {
          if (stopped || ticket !== latest) return;
          value = isThemeName(answer) ? answer : fallback;
          options.onChange?.(value);
        },
        () => {
          // A failed read keeps the value.
        },
      );
  };

  if (enabled) {
    readNow();
    focus?.addEventListener('focus', readNow);
  }
  return {
    get value() {
      return value;
    },
    stop() {
      stopped = true;
      if (enabled) focus?.removeEventListener('focus', readNow);
    },
  };
}
