// The settings rows of the folder-content scope: how many levels of names inside folders the AI
// features describe, and which totals they add. Saved under `aiScope`; every AI feature that
// describes folders sends it.

import { CheckRow } from '../components/fields';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import type { AiScopeArg } from '../core/contract.gen';
import { useStore } from '../main/useStore';
import { aiScope } from './featureCall';

const DEPTHS: [number, string][] = [
  [0, '只說是不是空的'],
  [1, '第 1 層的名稱'],
  [2, '2 層內的名稱'],
  [3, '3 層內的名稱'],
];

export function AiScopeSettings() {
  const scope = aiScope(useStore((s) => s.settings.aiScope));
  const set = (patch: Partial<AiScopeArg>) =>
    void panelStore.updateSettings({ aiScope: { ...scope, ...patch } });
  return (
    <section
      id="tw-setting-ai-scope"
      className="settings-group"
      aria-labelledby="tw-ai-scope-title"
    >
      <h3 id="tw-ai-scope-title">{translateUi('AI 讀資料夾內容')}</h3>
      <div className="settings-row">
        <label htmlFor="tw-setting-ai-depth">{translateUi('資料夾裡的名稱')}</label>
        <div className="settings-value">
          <select
            id="tw-setting-ai-depth"
            className="tw-input"
            value={scope.depth}
            onChange={(e) => set({ depth: Number(e.target.value) })}
          >
            {DEPTHS.map(([depth, text]) => (
              <option key={depth} value={depth}>
                {translateUi(text)}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="settings-checks">
        <CheckRow
          className="settings-check"
          id="tw-setting-ai-size"
          label={translateUi('附上資料夾大小與檔案數')}
          checked={scope.size}
          onChange={(on) => set({ size: on })}
        />
        <CheckRow
          className="settings-check"
          id="tw-setting-ai-newest"
          label={translateUi('附上最新的修改日期')}
          checked={scope.newest}
          onChange={(on) => set({ newest: on })}
        />
        <CheckRow
          className="settings-check"
          id="tw-setting-ai-exts"
          label={translateUi('附上主要的副檔名')}
          checked={scope.exts}
          onChange={(on) => set({ exts: on })}
        />
      </div>
      <p className="dialog-note">{translateUi('只送出名稱與數字,不含檔案內容。')}</p>
    </section>
  );
}
