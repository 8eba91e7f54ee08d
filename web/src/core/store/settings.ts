// The settings slice: the loaded settings merged over the defaults. A change shows at once and
// is saved through the back end; a failed save keeps the change on the page and says so.

import { saveSettings } from '../api';
import { translateBackend, translateUi } from '../lang';
import type { DialogsSlice } from './dialogs';
import { failureText } from './failures';
import type { Store } from './store';
import type { Settings, SettingsState } from './types';

export const defaultSettings: Readonly<Settings> = Object.freeze({
  theme: 'dark',
  showHidden: false,
  showSystem: false,
  confirmDelete: true,
  editor: '',
  density: 'normal',
  bookmarks: [],
  recent: [],
  aiRulesHistory: [],
});

/** Settings merged over the defaults; `showSystem` follows `showHidden` when not a boolean. */
export function mergeSettings(loaded: unknown): Settings {
  const own =
    loaded !== null && typeof loaded === 'object' && !Array.isArray(loaded)
      ? (loaded as Record<string, unknown>)
      : {};
  const merged = { ...defaultSettings, ...own } as Settings;
  if (typeof own.showSystem !== 'boolean') merged.showSystem = own.showHidden === true;
  return merged;
}

export function settingsState(): SettingsState {
  return { settings: mergeSettings(null) };
}

export interface SettingsSlice {
  /** The settings as the page has them now. */
  currentSettings(): Settings;
  /** Changes settings on the page, then saves the given fields. */
  updateSettings(fields: Record<string, unknown>): Promise<void>;
}

export function createSettingsSlice(
  store: Store<SettingsState>,
  dialogs: Pick<DialogsSlice, 'toast'>,
): SettingsSlice {
  return {
    currentSettings: () => store.get().settings,
    async updateSettings(fields) {
      store.update((s) => ({ settings: { ...s.settings, ...fields } }));
      try {
        await saveSettings(fields);
      } catch (err) {
        dialogs.toast(
          translateUi('設定儲存失敗：{0}', translateBackend(failureText(err))),
          'error',
        );
      }
    },
  };
}
