// The create dialog: writes a new checksum file for the selected items in the panel's folder,
// in the format the user picks, and shows the hashing as it goes and what could not be read.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame } from '../../components/DialogFrame';
import { api, errorText } from '../../core/api';
import { formatNumber, formatSize } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { itemName, joinPath } from '../../core/paths';
import {
  badFileName,
  createHeading,
  createRing,
  defaultChecksumName,
  FORMATS,
  nameForFormat,
  runningLine,
  startThroughput,
  trackThroughput,
  type CreateResult,
  type JobProgressRecord,
} from './checksumModel';
import { followJob, type FollowedJob } from './followJob';
import { Ring } from './Ring';
import './checksums.css';

type Phase = 'form' | 'running' | 'done' | 'failed';

export function ChecksumCreateDialog({ dialog }: { dialog: DialogOf<'checksum-create'> }) {
  const { sources, folder } = dialog;
  const [algo, setAlgo] = useState<string>('sha256');
  const [name, setName] = useState(() => defaultChecksumName(sources, folder, 'sha256'));
  const [phase, setPhase] = useState<Phase>('form');
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [result, setResult] = useState<CreateResult | null>(null);
  const rate = useRef(startThroughput());
  const job = useRef<FollowedJob | null>(null);
  const running = useRef(false);

  useEffect(
    () => () => {
      // Closing the dialog in any way stops a running creation.
      if (running.current) job.current?.cancel();
      job.current?.stop();
    },
    [],
  );

  const chooseFormat = (id: string) => {
    setAlgo(id);
    setName((n) => nameForFormat(n, id));
  };

  const start = () => {
    const trimmed = name.trim();
    if (badFileName(trimmed)) {
      setError(translateUi('檔名不能含有 \\ / : * ? " < > |'));
      return;
    }
    setError('');
    setPhase('running');
    running.current = true;
    job.current = followJob(() => api.runChecksumCreate(sources, algo, joinPath(folder, trimmed)), {
      progress: (p) => {
        rate.current = trackThroughput(rate.current, p.bytesDone, Date.now());
        setProgress(p);
      },
      done: (done) => {
        running.current = false;
        const data = done.data as
          { dest?: string; report?: Omit<CreateResult, 'dest'> } | null | undefined;
        if (done.ok && data?.report) {
          setResult({ dest: data.dest ?? '', ...data.report });
          setPhase('done');
          void panelStore.reload(0);
          void panelStore.reload(1);
        } else {
          setError(done.error ? errorText(done.error) : translateUi('建立失敗'));
          setPhase('failed');
        }
      },
      failed: (err) => {
        running.current = false;
        setError(errorText(err));
        setPhase('failed');
      },
    });
  };

  const stop = () => job.current?.cancel();
  const verifyNow = () => {
    if (result) panelStore.setDialog({ type: 'checksum-verify', path: result.dest });
  };
  const onNameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      start();
    }
  };

  const fraction =
    phase === 'done' && result && !result.cancelled
      ? 1
      : progress && progress.bytesTotal > 0
        ? progress.bytesDone / progress.bytesTotal
        : 0;
  const ring = createRing(phase, result);

  const footer =
    phase === 'form' ? (
      <>
        <button type="button" onClick={() => panelStore.setDialog(null)}>
          {translateUi('取消')}
        </button>
        <button type="button" id="tw-create-start" onClick={start}>
          {translateUi('開始計算')}
        </button>
      </>
    ) : phase === 'running' ? (
      <button type="button" id="tw-create-stop" onClick={stop}>
        {translateUi('取消')}
      </button>
    ) : (
      <>
        {phase === 'done' && result && !result.cancelled && (
          <button type="button" id="tw-create-verify" onClick={verifyNow}>
            {translateUi('立刻驗證一次')}
          </button>
        )}
        <button type="button" autoFocus onClick={() => panelStore.setDialog(null)}>
          {translateUi('關閉')}
        </button>
      </>
    );

  return (
    <DialogFrame
      title={translateUi('建立校驗檔')}
      sub={translateUi('{0} 個項目', sources.length)}
      size={phase === 'form' ? 'small' : 'medium'}
      footer={footer}
    >
      {phase === 'form' ? (
        <>
          <p className="dialog-note">{translateUi('格式')}</p>
          <div className="checksum-formats" role="group" id="tw-create-formats">
            {FORMATS.map((f) => (
              <button
                type="button"
                key={f.id}
                data-algo={f.id}
                aria-pressed={algo === f.id}
                onClick={() => chooseFormat(f.id)}
              >
                {f.note ? `${f.label} (${f.note})` : f.label}
              </button>
            ))}
          </div>
          <label>
            {translateUi('校驗檔名稱')}
            <input
              id="tw-create-name"
              className="checksum-name"
              autoFocus
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={onNameKey}
            />
          </label>
          <p className="dialog-note">
            {translateUi(
              '會在 {0} 建立一個新檔案;資料夾裡的檔案一起算(不跟隨捷徑 / 連結),檔名記成相對路徑。已有同名檔案時不會覆蓋,會改名成「名稱 (2)」。',
              folder,
            )}
          </p>
          {error && (
            <p className="dialog-error" role="alert" id="tw-create-error">
              {error}
            </p>
          )}
        </>
      ) : (
        <div className="checksum-top">
          <Ring fraction={fraction} state={ring} />
          <div>
            <p
              id="tw-create-heading"
              className={`checksum-heading ${phase === 'done' && result && result.unreadable.length > 0 ? 'bad' : ''}`}
            >
              {createHeading(phase, result)}
            </p>
            <p className="dialog-note" id="tw-create-line">
              {phase === 'running'
                ? runningLine(progress, rate.current.rate)
                : phase === 'done' && result && !result.cancelled
                  ? [
                      itemName(result.dest),
                      translateUi('{0} 個檔案', formatNumber(result.files)),
                      formatSize(result.bytes),
                    ].join(' · ')
                  : ''}
            </p>
            {phase === 'running' && progress && (
              <p className="dialog-note">
                <span className="spinner" aria-hidden="true" /> {progress.current}
                {progress.filesTotal !== 0 &&
                  ` (${progress.filesDone + 1} / ${progress.filesTotal})`}
              </p>
            )}
            {phase === 'failed' && (
              <p className="dialog-error" role="alert" id="tw-create-error">
                {error}
              </p>
            )}
            {result && result.unreadable.length > 0 && (
              <>
                <p className="dialog-note">
                  {translateUi('有 {0} 個檔案讀不到,沒有寫進校驗檔:', result.unreadable.length)}
                </p>
                <ul className="checksum-problems" id="tw-create-unreadable">
                  {result.unreadable.map((text, i) => (
                    <li key={i}>{text}</li>
                  ))}
                </ul>
              </>
            )}
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
