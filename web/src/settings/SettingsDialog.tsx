// The settings dialog of the main window: the language, the look of the panes and the file
// handling choices. A change shows at once and is saved through the settings commands.

import { useEffect, useState, type ReactNode } from 'react';
import { AiAccount } from '../ai/AiAccount';
import { AiScopeSettings } from '../ai/AiScopeSettings';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { CheckRow } from '../components/fields';
import { api } from '../core/api';
import { languagePreference, translateUi } from '../core/lang';
import { pickLanguage } from '../core/langStart';
import { listFontSize } from '../core/listLayout';
import { panelStore } from '../core/panelStore';
import type { LangPackInfo } from '../core/records';
import { themeLabel, themeNames } from '../core/theme';
import { useStore } from '../main/useStore';
import './settings.css';

const DENSITIES: [string, string][] = [
  ['compact', '緊密'],
  ['normal', '標準'],
  ['roomy', '寬鬆'],
];

function Row({
  label,
  htmlFor,
  children,
}: {
  label: string;
  htmlFor: string;
  children: ReactNode;
}) {
  return (
    <div className="settings-row">
      <label htmlFor={htmlFor}>{label}</label>
      <div className="settings-value">{children}</div>
    </div>
  );
}

function Check(props: {
  id: string;
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return <CheckRow className="settings-check" {...props} />;
}

/** A drop-down list of (value, shown text) pairs. */
function Choice({
  id,
  value,
  options,
  onChange,
}: {
  id: string;
  value: string;
  options: readonly (readonly [string, string])[];
  onChange: (value: string) => void;
}) {
  return (
    <select id={id} className="tw-input" value={value} onChange={(e) => onChange(e.target.value)}>
      {/* Keyed by place: a language pack may repeat a built-in language's code. */}
      {options.map(([option, text], index) => (
        <option key={index} value={option}>
          {text}
        </option>
      ))}
    </select>
  );
}

/** The `font` setting with a new size, its other fields kept. */
export function withFontSize(font: unknown, size: number): Record<string, unknown> {
  const own = font !== null && typeof font === 'object' ? (font as Record<string, unknown>) : {};
  return { ...own, size: Math.min(20, Math.max(10, Math.round(size))) };
}

export function SettingsDialog() {
  const settings = useStore((s) => s.settings);
  const [packs, setPacks] = useState<LangPackInfo[]>([]);
  const [language, setLanguage] = useState(() => languagePreference());
  const [editor, setEditor] = useState(typeof settings.editor === 'string' ? settings.editor : '');
  const [langError, setLangError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    api.langPacks().then(
      (list) => alive && Array.isArray(list) && setPacks(list),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const set = (fields: Record<string, unknown>) => void panelStore.updateSettings(fields);
  const typeColors =
    settings.typeColors !== null && typeof settings.typeColors === 'object'
      ? (settings.typeColors as Record<string, unknown>)
      : {};
  const theme = typeof settings.theme === 'string' ? settings.theme : 'dark';
  const density = DENSITIES.some(([d]) => d === settings.density) ? settings.density : 'normal';

  const chooseLanguage = (choice: string) => {
    setLanguage(choice);
    setLangError(null);
    void pickLanguage(choice, setLangError, () => panelStore.keepForReload());
  };
  const saveEditor = () => {
    const text = editor.trim();
    if (text !== settings.editor) set({ editor: text });
  };

  return (
    <DialogFrame
      title={translateUi('設定')}
      size="medium"
      footer={<DismissButton autoFocus>{translateUi('關閉')}</DismissButton>}
    >
      <div id="tw-settings" className="settings-grid">
        <Row label={translateUi('介面語言')} htmlFor="tw-setting-lang">
          <Choice
            id="tw-setting-lang"
            value={language}
            options={[
              ['auto', translateUi('跟隨系統')],
              ['zh-TW', '繁體中文'],
              ['en', 'English'],
              ...packs.map((p) => [p.code, p.name || p.code] as const),
            ]}
            onChange={chooseLanguage}
          />
          {langError !== null && (
            <span className="dialog-error" role="alert">
              {langError}
            </span>
          )}
        </Row>
        <Row label={translateUi('佈景主題')} htmlFor="tw-setting-theme">
          <Choice
            id="tw-setting-theme"
            value={theme}
            options={themeNames.map((name) => [name, themeLabel(name)] as const)}
            onChange={(choice) => set({ theme: choice })}
          />
        </Row>
        <Row label={translateUi('清單密度')} htmlFor="tw-setting-density">
          <Choice
            id="tw-setting-density"
            value={density}
            options={DENSITIES.map(([value, label]) => [value, translateUi(label)] as const)}
            onChange={(choice) => set({ density: choice })}
          />
        </Row>
        <Row label={translateUi('清單字型大小')} htmlFor="tw-setting-font-size">
          <input
            id="tw-setting-font-size"
            className="tw-input settings-number"
            type="number"
            min={10}
            max={20}
            value={listFontSize(settings.font)}
            onChange={(e) => {
              const size = Number(e.target.value);
              if (Number.isFinite(size) && e.target.value !== '')
                set({ font: withFontSize(settings.font, size) });
            }}
          />
        </Row>
        <Row label={translateUi('編輯器程式')} htmlFor="tw-setting-editor">
          <input
            id="tw-setting-editor"
            className="tw-input"
            value={editor}
            spellCheck={false}
            placeholder={translateUi('空白:使用內建編輯器')}
            onChange={(e) => setEditor(e.target.value)}
            onBlur={saveEditor}
            onKeyDown={(e) => e.key === 'Enter' && saveEditor()}
          />
        </Row>
        <div className="settings-checks">
          <Check
            id="tw-setting-hidden"
            label={translateUi('顯示隱藏檔 (Ctrl+H)')}
            checked={settings.showHidden === true}
            onChange={(on) => set({ showHidden: on, showSystem: on })}
          />
          <Check
            id="tw-setting-confirm-delete"
            label={translateUi('刪除前先確認')}
            checked={settings.confirmDelete !== false}
            onChange={(on) => set({ confirmDelete: on })}
          />
          <Check
            id="tw-setting-autosize"
            label={translateUi('自動計算資料夾大小')}
            checked={settings.autoSize === true}
            onChange={(on) => set({ autoSize: on })}
          />
          <Check
            id="tw-setting-type-colors"
            label={translateUi('依檔案類型著色')}
            checked={typeColors.on === true}
            onChange={(on) => set({ typeColors: { ...typeColors, on } })}
          />
          <Check
            id="tw-setting-sys-icons"
            label={translateUi('使用桌面的檔案類型圖示')}
            checked={settings.sysIcons === true}
            onChange={(on) => set({ sysIcons: on })}
          />
        </div>
        <AiScopeSettings />
        <AiAccount />
      </div>
    </DialogFrame>
  );
}
