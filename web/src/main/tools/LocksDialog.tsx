// Who holds these files: the processes that have the selected items open, by kind, so the user
// knows what to close.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText } from '../../core/api';
import type { FileLocker, LockReport } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';
import type { DialogOf } from '../../core/panelStore';
import { itemName } from '../../core/paths';

// The answer of `who_locks`, as the back end declares it.
export type { LockReport };
type Locker = FileLocker;

const KIND_LABELS: Record<string, string> = {
  service: '系統服務',
  app: '應用程式',
  explorer: '檔案管理員',
  system: '系統程序',
  other: '其他程序',
};

export function kindLabel(kind: string): string {
  return translateUi(KIND_LABELS[kind] ?? KIND_LABELS.other);
}

/** The report as the page can trust it: lockers with a number id, the rest dropped. */
export function readReport(answer: unknown): LockReport {
  const a = (answer ?? {}) as Partial<LockReport>;
  const lockers = Array.isArray(a.lockers)
    ? a.lockers.filter((l): l is Locker => !!l && typeof l.pid === 'number')
    : [];
  return {
    lockers,
    checked: typeof a.checked === 'number' ? a.checked : 0,
    truncated: a.truncated === true,
  };
}

export function LocksDialog({ dialog }: { dialog: DialogOf<'locks'> }) {
  const { paths } = dialog;
  const [report, setReport] = useState<LockReport | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    api.whoLocks(paths).then(
      (answer: unknown) => alive && setReport(readReport(answer)),
      (err: unknown) => alive && setFailure(errorText(err)),
    );
    return () => {
      alive = false;
    };
  }, [paths]);

  const sub =
    paths.length === 1 ? itemName(paths[0]) || paths[0] : translateUi('{0} 個項目', paths.length);
  return (
    <DialogFrame
      title={translateUi('誰鎖住了這個檔案?')}
      sub={sub}
      size="medium"
      footer={<DismissButton autoFocus>{translateUi('關閉')}</DismissButton>}
    >
      {report === null && failure === null && (
        <p className="dialog-note">{translateUi('檢查中…')}</p>
      )}
      {failure !== null && (
        <p className="dialog-error" role="alert">
          {failure}
        </p>
      )}
      {report !== null && (
        <>
          <p className="dialog-note" id="tw-locks-summary">
            {report.lockers.length === 0
              ? translateUi('沒有程式佔用這些檔案(檢查了 {0} 個檔案)', report.checked)
              : translateUi(
                  '{0} 個程式佔用這些檔案(檢查了 {1} 個檔案)',
                  report.lockers.length,
                  report.checked,
                )}
          </p>
          {report.truncated && (
            <p className="dialog-note">
              {translateUi('檔案太多:只檢查了前 {0} 個', report.checked)}
            </p>
          )}
          <ul id="tw-locks-list" className="dialog-lines">
            {report.lockers.map((l) => (
              <li key={l.pid} data-pid={l.pid}>
                {`${l.name} · PID ${l.pid} · ${kindLabel(l.kind)}`}
                {l.service ? ` · ${l.service}` : ''}
                {l.exe ? ` · ${l.exe}` : ''}
              </li>
            ))}
          </ul>
        </>
      )}
    </DialogFrame>
  );
}
