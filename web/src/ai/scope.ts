// The folder-content scope in force: how much of each folder's content the AI features describe,
// as the user chose it in the settings (`aiScope`), and the words the send notes use for it.

import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import type { AiScopeArg } from '../core/contract.gen';
import { aiScope } from './featureCall';

/** The scope every AI feature sends: the saved choice, held to what the back end reads. */
export function aiScopeInForce(): AiScopeArg {
  return aiScope(panelStore.currentSettings().aiScope);
}

/** The scope the program-data adviser runs with: the newest dates, and at least one level. */
export function appDataScope(scope: AiScopeArg): AiScopeArg {
  return { ...scope, newest: true, depth: scope.depth < 2 ? 1 : scope.depth };
}

/** What a scope adds about each folder, as a clause of the send notes. */
export function scopeText(scope: AiScopeArg): string {
  const parts = [
    scope.depth === 0
      ? translateUi('各資料夾是不是空的')
      : translateUi('各資料夾裡 {0} 層內的名稱', scope.depth),
  ];
  if (scope.size) parts.push(translateUi('資料夾大小與檔案數'));
  if (scope.newest) parts.push(translateUi('最新的修改日期'));
  if (scope.exts) parts.push(translateUi('主要的副檔名'));
  return parts.join(translateUi('、'));
}
