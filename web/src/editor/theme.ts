// The editor window's colour theme. It follows the main program's theme setting: asked when the
// window opens and again whenever it gains focus, so a theme changed in the main program shows
// here on the next focus. A compare window started with a theme of its own keeps that one.

import { applyTheme, isThemeName, type ThemeName } from '../core/theme';

/** The storage key of an older per-window theme choice; the window no longer keeps one. */
export const OLD_THEME_KEY = 'twedit-theme-mode';

export interface ThemeSources {
  /** The main program's theme setting (null when it has none). */
  inherited(): Promise<string | null>;
  /** The theme the window was started with, asked only when `ownTheme` is set. */
  startTheme(): Promise<string | null>;
  apply(theme: ThemeName): void;
  /** Calls `listener` each time the window gains focus; returns the function that stops it. */
  onFocus(listener: () => void): () => void;
}

/**
 * Starts following the theme; returns the function that stops it. Of overlapping requests the
 * latest one wins; an answer that is no theme name shows "dark"; a failed request changes
 * nothing. A start theme, once answered, ends the following.
 */
export function followTheme(sources: ThemeSources, ownTheme: boolean): () => void {
  let latest = 0;
  let stopped = false;
  const ask = () => {
    const ticket = ++latest;
    sources.inherited().then(
      (name) => {
        if (!stopped && ticket === latest) sources.apply(isThemeName(name) ? name : 'dark');
      },
      () => {},
    );
  };
  const stopFocus = sources.onFocus(ask);
  ask();
  if (ownTheme) {
    sources.startTheme().then(
      (name) => {
        if (stopped || !isThemeName(name) || name === 'system') return;
        stopped = true;
        stopFocus();
        sources.apply(name);
      },
      () => {},
    );
  }
  return () => {
    stopped = true;
    stopFocus();
  };
}

/** The window's own sources: the back end's theme commands, the page's focus events. */
export function windowThemeSources(
  inherited: () => Promise<string | null>,
  startTheme: () => Promise<string | null>,
): ThemeSources {
  return {
    inherited,
    startTheme,
    apply: (theme) => void applyTheme(theme),
    onFocus(listener) {
      window.addEventListener('focus', listener);
      return () => window.removeEventListener('focus', listener);
    },
  };
}
