// The space of the file system that holds an SFTP folder, as its server reports it: total, used
// and free bytes and whether it is read-only. The server's answer is kept a while; "Refresh"
// asks it again.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { api, errorText } from '../../core/api';
import { formatSize } from '../../core/formats';
import { translateUi } from '../../core/lang';
import type { DialogOf } from '../../core/panelStore';
import type { SftpSpace } from '../../core/records';
import './sftpSpace.css';

type Answer =
  | { state: 'asking' }
  | { state: 'known'; space: SftpSpace }
  | { state: 'none' }
  | { state: 'failed'; text: string };

export function SftpSpaceDialog({ dialog }: { dialog: DialogOf<'sftp-space'> }) {
  const [answer, setAnswer] = useState<Answer>({ state: 'asking' });
  const [asked, setAsked] = useState({ refresh: false, round: 0 });

  useEffect(() => {
    let live = true;
    setAnswer({ state: 'asking' });
    api.sftpSpace(dialog.path, asked.refresh).then(
      (space) => live && setAnswer(space ? { state: 'known', space } : { state: 'none' }),
      (err) => live && setAnswer({ state: 'failed', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [dialog.path, asked]);

  const rows: [string, string][] =
    answer.state === 'known'
      ? [
          [translateUi('總容量'), formatSize(answer.space.total)],
          [translateUi('已使用'), formatSize(answer.space.used)],
          [translateUi('可用'), formatSize(answer.space.available)],
          [translateUi('唯讀'), translateUi(answer.space.readOnly ? '是' : '否')],
        ]
      : [];

  return (
    <DialogFrame
      title={translateUi('SFTP 磁碟空間')}
      sub={dialog.path}
      size="small"
      footer={
        <>
          <button
            type="button"
            id="tw-sftp-space-refresh"
            className="tw-button"
            disabled={answer.state === 'asking'}
            onClick={() => setAsked((a) => ({ refresh: true, round: a.round + 1 }))}
          >
            {translateUi('重新整理')}
          </button>
          <DismissButton id="tw-sftp-space-close" autoFocus>
            {translateUi('關閉')}
          </DismissButton>
        </>
      }
    >
      <div id="tw-sftp-space-body" aria-live="polite">
        {answer.state === 'asking' && <p className="dialog-note">{translateUi('讀取中…')}</p>}
        {answer.state === 'none' && (
          <p className="dialog-note">{translateUi('這台伺服器沒有提供磁碟空間資訊')}</p>
        )}
        {answer.state === 'failed' && <p className="dialog-note">{answer.text}</p>}
        {rows.length > 0 && (
          <dl className="sftp-space-facts" id="tw-sftp-space-facts">
            {rows.map(([label, value]) => (
              <div key={label} className="sftp-space-fact">
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        )}
      </div>
    </DialogFrame>
  );
}
