// The language steps of a window's start and of the settings page's language field, which need
// the back end; the language layer itself (lang.ts) stays free of commands.

import { api } from './api';
import {
  applyLanguage,
  chooseLanguage,
  currentLanguage,
  isBuiltinLanguage,
  translateUi,
} from './lang';

/** Main window: tells the back end the language in force (for its own texts and AI prompts). */
export async function announceLanguage(): Promise<void> {
  try {
    await api.setLang(currentLanguage());
  } catch {
    // The back end keeps its last language; the page works on.
  }
}

/**
 * Viewer, editor, terminal and remote-desktop windows: take the language the main window put in
 * force. A pack code is applied with its pack unless `builtinOnly`; a null answer, a missing pack
 * or any failure keeps the language computed at load.
 */
export async function adoptBackendLanguage(builtinOnly = false): Promise<void> {
  try {
    const code = await api.edLang();
    if (isBuiltinLanguage(code)) {
      applyLanguage(code);
    } else if (typeof code === 'string' && !builtinOnly) {
      const pack = await api.langPack(code);
      if (pack !== null && pack !== undefined) applyLanguage(code, pack);
    }
  } catch {
    // Keep the language computed at load.
  }
}

/**
 * A choice in the settings page's language field: "auto", "zh-TW", "en" or a pack code. The
 * preference goes to the back end, then the window reloads in the new language; `beforeReload`
 * runs just before (the main window keeps its tabs' history and cursors with it). A pack that
 * cannot be fetched changes nothing and is reported through `showError`.
 */
export async function pickLanguage(
  choice: string,
  showError: (text: string) => void,
  beforeReload: () => void = () => {},
): Promise<void> {
  if (choice === 'auto' || isBuiltinLanguage(choice)) {
    await api.setLangPref(choice).catch(() => undefined);
    beforeReload();
    chooseLanguage(choice);
    return;
  }
  const pack = await api.langPack(choice).catch(() => null);
  if (pack === null || pack === undefined) {
    showError(translateUi('這個語言包無法使用'));
    return;
  }
  await api.setLangPref(choice).catch(() => undefined);
  beforeReload();
  chooseLanguage(choice, pack);
}
