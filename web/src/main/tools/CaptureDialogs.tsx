// The screenshot and the screen recording: pick a monitor or a window, then take one PNG picture
// into the Pictures folder, or record an MP4 file and follow it until it is saved.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { CheckRow, onEnter, TextField } from '../../components/fields';
import { api, errorText, events } from '../../core/api';
import type { CaptureTargetInfo, RecordingStatus } from '../../core/contract.gen';
import { translateUi } from '../../core/lang';
import { joinPath } from '../../core/paths';

/** The text the page shows for a capture or recording error kind. */
export function captureErrorText(error: string): string {
  const texts: Record<string, string> = {
    unavailable: '此系統無法使用螢幕錄影。',
    targetLost: '選取的錄影來源已變更，請重新選取。',
    targetNotForeground: '未能將錄影來源切到前景。請確認視窗可見後重試。',
    invalidSize: '無法取得有效的錄影尺寸，或擷取範圍太小。',
    audioUnavailable: '無法擷取系統聲音。請確認系統有可用的預設音訊輸出。',
    encoderUnavailable: '編碼器不支援這組尺寸與 FPS。請改選 30 FPS 或較小的視窗。',
    captureFailed: '擷取畫面時發生錯誤。',
    writeFailed: '錄影無法存檔。請檢查目的地、剩餘空間與同名檔。',
    noFrames: '沒有錄到畫面。請確認來源仍開啟且可見。',
  };
  return translateUi(texts[error] ?? '錄影失敗');
}

/** How a target is named in the list: screens by number and size, windows by title. A screen
 * whose size is not known yet (the desktop's own chooser picks it when the capture starts) is
 * named by its number alone. */
export function targetLabel(t: CaptureTargetInfo): string {
  if (!t.screen) return t.name;
  if (t.width === 0 || t.height === 0) return translateUi('螢幕 {0}', t.name);
  return translateUi('螢幕 {0} · {1} × {2}', t.name, t.width, t.height);
}

/** The status line of a recording by its phase. */
export function recordingPhaseText(s: RecordingStatus): string {
  switch (s.phase) {
    case 'starting':
      return translateUi('正在準備錄影…');
    case 'recording':
      return translateUi('正在錄影');
    case 'finishing':
      return translateUi('正在儲存錄影…');
    case 'done':
      return s.reason === 'targetChanged'
        ? translateUi('來源已關閉、最小化或變更尺寸，已儲存錄影。')
        : translateUi('錄影已儲存');
    default:
      return s.error ? captureErrorText(s.error) : translateUi('錄影失敗');
  }
}

/** Of two status records the newer one: the higher id, then the higher revision. */
export function newerStatus(a: RecordingStatus | null, b: RecordingStatus): RecordingStatus {
  if (!a || b.id > a.id || (b.id === a.id && b.revision > a.revision)) return b;
  return a;
}

function useTargets(): [CaptureTargetInfo[] | null, string, (id: string) => void, string | null] {
  const [targets, setTargets] = useState<CaptureTargetInfo[] | null>(null);
  const [target, setTarget] = useState('');
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.screenRecordingTargets().then(
      (list) => {
        if (!live) return;
        setTargets(list);
        setTarget(list[0]?.id ?? '');
      },
      (err: unknown) => live && setFailure(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);
  return [targets, target, setTarget, failure];
}

/** A known folder of the user's by its shown name, else the home folder. */
async function knownFolder(name: string): Promise<string> {
  const places = await api.places();
  return (
    places.find((p) => p.name === name)?.path ??
    places.find((p) => p.name === '使用者資料夾')?.path ??
    '/'
  );
}

function TargetPicker({
  targets,
  target,
  onPick,
  onEnterKey,
}: {
  targets: CaptureTargetInfo[] | null;
  target: string;
  onPick: (id: string) => void;
  onEnterKey: () => void;
}) {
  return (
    <label className="dialog-field">
      {translateUi('錄影來源')}
      <select
        id="tw-capture-target"
        className="tw-input"
        autoFocus
        value={target}
        onChange={(e) => onPick(e.target.value)}
        onKeyDown={onEnter(onEnterKey)}
      >
        {(targets ?? []).map((t) => (
          <option key={t.id} value={t.id}>
            {targetLabel(t)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ScreenshotDialog() {
  const [targets, target, setTarget, listFailure] = useTargets();
  const [excludeTaskbar, setExcludeTaskbar] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const shoot = async () => {
    if (busy || target === '') return;
    setBusy(true);
    setFailure(null);
    setStatus(null);
    try {
      const folder = await knownFolder('圖片');
      const shot = await api.screenCapture(target, excludeTaskbar, folder);
      if (shot.error) setFailure(captureErrorText(shot.error));
      else
        setStatus(
          translateUi('截圖已儲存 · {0} × {1}', shot.width, shot.height) + ` · ${shot.path}`,
        );
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={translateUi('螢幕截圖')}
      size="medium"
      busy={busy}
      footer={
        <>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          <button
            id="tw-capture-shoot"
            type="button"
            className="tw-button"
            disabled={busy || target === ''}
            onClick={() => void shoot()}
          >
            {translateUi('截圖 (Enter)')}
          </button>
        </>
      }
    >
      <TargetPicker
        targets={targets}
        target={target}
        onPick={setTarget}
        onEnterKey={() => void shoot()}
      />
      <CheckRow
        id="tw-capture-exclude"
        className="dialog-check"
        label={translateUi('不含面板')}
        checked={excludeTaskbar}
        onChange={setExcludeTaskbar}
      />
      <p className="dialog-note">
        {translateUi('「截圖」會先把本程式縮到最小,拍完自動還原;PNG 存到「圖片」資料夾。')}
      </p>
      {status !== null && (
        <p id="tw-capture-status" className="dialog-note" role="status">
          {status}
        </p>
      )}
      {(failure ?? listFailure) !== null && (
        <p className="dialog-error" role="alert">
          {failure ?? listFailure}
        </p>
      )}
    </DialogFrame>
  );
}

function stampNow(): string {
  const d = new Date();
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

export function ScreenRecordDialog() {
  const [targets, target, setTarget, listFailure] = useTargets();
  const [fps, setFps] = useState(30);
  const [excludeTaskbar, setExcludeTaskbar] = useState(false);
  const [path, setPath] = useState('');
  const [status, setStatus] = useState<RecordingStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    knownFolder('影片').then(
      (folder) => live && setPath((p) => p || joinPath(folder, `TW-${stampNow()}.mp4`)),
      () => undefined,
    );
    const off = events.screenRecordingStatus(
      (s) => live && setStatus((old) => newerStatus(old, s)),
    );
    return () => {
      live = false;
      void off.then((stop) => stop());
    };
  }, []);

  const running = status !== null && ['starting', 'recording', 'finishing'].includes(status.phase);
  const start = async () => {
    if (busy || running || target === '' || path.trim() === '') return;
    setBusy(true);
    setFailure(null);
    try {
      const started = await api.screenRecordingStart(target, fps, excludeTaskbar, path.trim());
      setStatus((old) => newerStatus(old, started));
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const stop = () => void api.screenRecordingStop().catch(() => undefined);
  const progress = status?.progress ?? null;

  return (
    <DialogFrame
      title={translateUi('螢幕錄影')}
      size="medium"
      busy={busy}
      footer={
        <>
          <DismissButton>{translateUi('關閉')}</DismissButton>
          {running ? (
            <button id="tw-record-stop" type="button" className="tw-button" onClick={stop}>
              {translateUi('停止錄影')}
            </button>
          ) : (
            <button
              id="tw-record-start"
              type="button"
              className="tw-button"
              disabled={busy || target === '' || path.trim() === ''}
              onClick={() => void start()}
            >
              {translateUi('開始錄影 (Enter)')}
            </button>
          )}
        </>
      }
    >
      <TargetPicker
        targets={targets}
        target={target}
        onPick={setTarget}
        onEnterKey={() => void start()}
      />
      <label className="dialog-field">
        {translateUi('畫面更新率')}
        <select
          id="tw-record-fps"
          className="tw-input"
          value={fps}
          onChange={(e) => setFps(Number(e.target.value))}
          onKeyDown={onEnter(() => void start())}
        >
          <option value={30}>30 FPS</option>
          <option value={60}>60 FPS</option>
        </select>
      </label>
      <CheckRow
        id="tw-record-exclude"
        className="dialog-check"
        label={translateUi('不含面板')}
        checked={excludeTaskbar}
        onChange={setExcludeTaskbar}
      />
      <TextField
        label={translateUi('MP4 儲存路徑')}
        id="tw-record-path"
        value={path}
        spellCheck={false}
        onChange={(e) => setPath(e.target.value)}
        onKeyDown={onEnter(() => void start())}
      />
      {status !== null && (
        <p id="tw-record-status" className="dialog-note" role="status">
          {recordingPhaseText(status)}
          {status.phase === 'done' ? ` · ${status.path}` : ''}
          {progress && running ? ` · ${Math.floor(progress.elapsedMs / 1000)} s` : ''}
        </p>
      )}
      {running && progress && (
        <p className="dialog-note">
          {progress.hotkey
            ? translateUi('Ctrl+Shift+F11 可在其他視窗停止錄影。')
            : translateUi('停止快捷鍵目前無法使用。請用「停止錄影」按鈕。')}
        </p>
      )}
      {running && progress?.framesBehind && (
        <p className="dialog-note">{translateUi('編碼速度跟不上。下次可改用 30 FPS。')}</p>
      )}
      {(failure ?? listFailure) !== null && (
        <p className="dialog-error" role="alert">
          {failure ?? listFailure}
        </p>
      )}
    </DialogFrame>
  );
}
