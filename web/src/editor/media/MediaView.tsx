// The editor's audio and video views: a recording's facts and waveform, the time ranges to keep,
// an audio file's tags and cover, a video's crop rectangle, and the export through the output
// dialog the other editor modes share (the replace question, the backup box). Ctrl+S writes over
// the open file after that question, Ctrl+Shift+S asks for a name. A video export shows its
// progress and can be cancelled.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, events } from '../../core/api';
import type { AudioMeta, MediaExportResult, VideoInfo } from '../../core/contract.gen';
import { translateBackend, translateUi } from '../../core/lang';
import { OutputDialog } from '../PdfView';
import { failureText, outputQuestion } from '../pdfTools';
import { clockText, parseRanges, savedText, type Range } from './mediaEdit';
import './media.css';

type TagKey = keyof AudioMeta['tags'];
const TAG_FIELDS: [TagKey, string][] = [
  ['title', '標題'],
  ['artist', '演出者'],
  ['album', '專輯'],
  ['albumArtist', '專輯演出者'],
  ['genre', '類型'],
  ['year', '年份'],
  ['track', '曲目'],
  ['disc', '光碟'],
  ['comment', '註解'],
  ['lyrics', '歌詞'],
];
type AudioFormat = 'same' | 'mp3' | 'm4a' | 'wav';
type VideoFormat = 'mp4' | 'mp3' | 'm4a' | 'wav';
const KBPS = [128, 160, 192, 256, 320];

/** The loudness curve, the kept ranges drawn over it. */
function Waveform({
  peaks,
  ranges,
  duration,
}: {
  peaks: number[];
  ranges: Range[];
  duration: number;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const target = canvas.current;
    const g = target?.getContext('2d');
    if (!target || !g) return;
    const width = (target.width = 800);
    const height = (target.height = 120);
    g.clearRect(0, 0, width, height);
    if (duration > 0) {
      g.fillStyle = 'rgba(80, 160, 255, 0.25)';
      for (const [start, end] of ranges)
        g.fillRect((start / duration) * width, 0, ((end - start) / duration) * width, height);
    }
    g.fillStyle = getComputedStyle(target).color;
    const step = peaks.length / width;
    for (let x = 0; x < width && peaks.length > 0; x++) {
      let top = 0;
      for (
        let i = Math.floor(x * step);
        i < Math.floor((x + 1) * step) || i === Math.floor(x * step);
        i++
      )
        top = Math.max(top, peaks[i] ?? 0);
      const h = (top / 255) * height;
      g.fillRect(x, (height - h) / 2, 1, Math.max(h, 1));
    }
    target.dataset.drawn = String(peaks.length);
  }, [peaks, ranges, duration]);
  return <canvas id="tw-media-wave" ref={canvas} className="media-wave" />;
}

interface Ask {
  out: string;
  token: string | null;
}

export function MediaView({
  path,
  kind,
  onStatus,
  onSaved,
}: {
  path: string;
  kind: 'audio' | 'video';
  onStatus: (text: string | null) => void;
  onSaved: (path: string, note: string) => void;
}) {
  const [meta, setMeta] = useState<AudioMeta | null>(null);
  const [info, setInfo] = useState<VideoInfo | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [peaks, setPeaks] = useState<number[]>([]);
  const [rangesText, setRangesText] = useState('');
  const [tags, setTags] = useState<AudioMeta['tags'] | null>(null);
  const [cover, setCover] = useState<'keep' | 'remove' | 'set'>('keep');
  const [coverPath, setCoverPath] = useState('');
  const [crop, setCrop] = useState({ on: false, x: 0, y: 0, w: 0, h: 0 });
  const [audioFormat, setAudioFormat] = useState<AudioFormat>('same');
  const [videoFormat, setVideoFormat] = useState<VideoFormat>('mp4');
  const [kbps, setKbps] = useState(192);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [job, setJob] = useState<{ id: string; percent: number | null } | null>(null);
  const first = useRef<HTMLInputElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    setFailed(null);
    const facts =
      kind === 'audio'
        ? api.audioMeta(path).then((m) => {
            if (!live) return;
            setMeta(m);
            setTags(m.tags);
          })
        : api.videoInfo(path).then((v) => {
            if (!live) return;
            setInfo(v);
            setCrop({ on: false, x: 0, y: 0, w: v.width, h: v.height });
          });
    facts.then(
      () => requestAnimationFrame(() => first.current?.focus()),
      (err) => live && setFailed(translateBackend(failureText(err))),
    );
    // A file without a waveform is still edited: the curve is left out.
    api.audioWave(path).then(
      (p) => live && setPeaks(p),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [path, kind]);

  useEffect(() => {
    if (!job) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void events
      .vidProgress((p) => {
        if (p.id === job.id) setJob((j) => (j && j.id === p.id ? { ...j, percent: p.percent } : j));
      })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      });
    requestAnimationFrame(() => cancelButton.current?.focus());
    return () => {
      gone = true;
      stop?.();
    };
    // Only a new export follows the events anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [job?.id]);

  const duration =
    kind === 'audio' ? (meta ? meta.durationMs / 1000 : null) : (info?.duration ?? null);
  const ranges = parseRanges(rangesText, duration);
  const outFormat = kind === 'audio' ? audioFormat : videoFormat;

  const run = useCallback(
    async (out: string, replace: string | null, backup: boolean | undefined) => {
      if (typeof ranges === 'string') throw new Error(ranges);
      if (kind === 'audio') {
        const spec = {
          ranges,
          tags: tags ?? undefined,
          cover: cover === 'set' ? { t: 'set' as const, path: coverPath } : { t: cover },
          kbps,
        };
        return api.audioExport(path, spec, out, audioFormat, replace, backup ?? null);
      }
      if (videoFormat !== 'mp4')
        return api.videoAudioExport(path, ranges, kbps, out, videoFormat, replace, backup ?? null);
      const id = crypto.randomUUID();
      setJob({ id, percent: null });
      try {
        const area = crop.on ? { x: crop.x, y: crop.y, w: crop.w, h: crop.h } : null;
        return await api.videoExport(path, ranges, out, replace, backup ?? null, area, id);
      } finally {
        setJob(null);
      }
    },
    [ranges, kind, tags, cover, coverPath, kbps, path, audioFormat, videoFormat, crop],
  );

  const done = useCallback(
    (saved: MediaExportResult) => {
      setAsk(null);
      onSaved(saved.path, savedText(saved.path, saved.bytes));
    },
    [onSaved],
  );

  // Ctrl+S asks the replace question for the open file; Ctrl+Shift+S asks for a name.
  const keys = useRef({ ask, run, done });
  keys.current = { ask, run, done };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.repeat) return;
      if (!event.ctrlKey || event.altKey || event.key.toLowerCase() !== 's') return;
      if (keys.current.ask) return;
      event.preventDefault();
      if (event.shiftKey) {
        setAsk({ out: path, token: null });
        return;
      }
      keys.current.run(path, null, undefined).then(keys.current.done, (err: unknown) => {
        const q = outputQuestion(failureText(err));
        if (q?.kind === 'exists' || q?.kind === 'changed') setAsk({ out: path, token: q.token });
        else onStatus(translateBackend(failureText(err)));
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [path, onStatus]);

  if (failed !== null)
    return (
      <p className="media-failed" role="alert">
        {translateUi('無法載入這個檔案:{0}', failed)}
      </p>
    );

  const ext = outFormat === 'same' ? (path.split('.').pop() ?? '') : outFormat;
  return (
    <section
      className="media-view"
      aria-label={kind === 'audio' ? translateUi('音訊') : translateUi('影片')}
    >
      <dl className="media-facts">
        {meta && (
          <>
            <dt>{translateUi('格式')}</dt>
            <dd>{meta.format}</dd>
            <dt>{translateUi('長度')}</dt>
            <dd id="tw-media-duration">{clockText(meta.durationMs / 1000)}</dd>
            <dt>{translateUi('位元率')}</dt>
            <dd>{meta.bitrateKbps !== null ? `${meta.bitrateKbps} kbps` : '-'}</dd>
            <dt>{translateUi('取樣率')}</dt>
            <dd>{meta.sampleRate !== null ? `${meta.sampleRate} Hz` : '-'}</dd>
            <dt>{translateUi('聲道')}</dt>
            <dd>{meta.channels ?? '-'}</dd>
          </>
        )}
        {info && (
          <>
            <dt>{translateUi('長度')}</dt>
            <dd id="tw-media-duration">
              {info.duration !== null ? clockText(info.duration) : '-'}
            </dd>
            <dt>{translateUi('畫面大小')}</dt>
            <dd>
              {info.width} × {info.height}
            </dd>
          </>
        )}
      </dl>
      <Waveform
        peaks={peaks}
        ranges={typeof ranges === 'string' ? [] : ranges}
        duration={duration ?? 0}
      />
      <label className="dialog-field">
        {translateUi('保留範圍(秒,例如 0-12.5, 30-45;空白表示整個檔案)')}
        <input
          id="tw-media-ranges"
          ref={first}
          className="tw-input"
          value={rangesText}
          spellCheck={false}
          onChange={(e) => setRangesText(e.target.value)}
        />
      </label>
      {typeof ranges === 'string' && (
        <p className="pdf-warn" role="alert">
          {ranges}
        </p>
      )}
      {kind === 'audio' && tags && (
        <fieldset className="media-tags">
          <legend>{translateUi('標籤')}</legend>
          {TAG_FIELDS.map(([key, label]) => (
            <label key={key} className="dialog-field">
              {translateUi(label)}
              <input
                id={`tw-media-tag-${key}`}
                className="tw-input"
                value={tags[key]}
                onChange={(e) => setTags({ ...tags, [key]: e.target.value })}
              />
            </label>
          ))}
          <label className="dialog-field">
            {translateUi('封面')}
            <select
              id="tw-media-cover"
              value={cover}
              onChange={(e) => setCover(e.target.value as 'keep' | 'remove' | 'set')}
            >
              <option value="keep">
                {meta?.cover ? translateUi('保留({0})', meta.cover.mime) : translateUi('保留')}
              </option>
              <option value="remove">{translateUi('移除')}</option>
              <option value="set">{translateUi('換成圖片檔…')}</option>
            </select>
          </label>
          {cover === 'set' && (
            <label className="dialog-field">
              {translateUi('封面圖片(JPEG 或 PNG)')}
              <input
                id="tw-media-cover-path"
                className="tw-input"
                value={coverPath}
                spellCheck={false}
                onChange={(e) => setCoverPath(e.target.value)}
              />
            </label>
          )}
        </fieldset>
      )}
      {kind === 'video' && info && (
        <fieldset className="media-crop">
          <legend>
            <label>
              <input
                id="tw-media-crop"
                type="checkbox"
                checked={crop.on}
                onChange={(e) => setCrop({ ...crop, on: e.target.checked })}
              />
              {translateUi('裁切畫面')}
            </label>
          </legend>
          {(['x', 'y', 'w', 'h'] as const).map((k) => (
            <label key={k}>
              {k === 'x'
                ? 'X'
                : k === 'y'
                  ? 'Y'
                  : k === 'w'
                    ? translateUi('寬')
                    : translateUi('高')}
              <input
                id={`tw-media-crop-${k}`}
                className="tw-input"
                type="number"
                min={0}
                disabled={!crop.on}
                value={crop[k]}
                onChange={(e) =>
                  setCrop({ ...crop, [k]: Math.max(0, Math.floor(Number(e.target.value))) })
                }
              />
            </label>
          ))}
        </fieldset>
      )}
      <div className="media-output">
        <label>
          {translateUi('格式')}
          {kind === 'audio' ? (
            <select
              id="tw-media-format"
              value={audioFormat}
              onChange={(e) => setAudioFormat(e.target.value as AudioFormat)}
            >
              <option value="same">{translateUi('與原檔相同')}</option>
              <option value="mp3">MP3</option>
              <option value="m4a">M4A</option>
              <option value="wav">WAV</option>
            </select>
          ) : (
            <select
              id="tw-media-format"
              value={videoFormat}
              onChange={(e) => setVideoFormat(e.target.value as VideoFormat)}
            >
              <option value="mp4">{translateUi('影片(MP4)')}</option>
              <option value="mp3">{translateUi('只有聲音(MP3)')}</option>
              <option value="m4a">{translateUi('只有聲音(M4A)')}</option>
              <option value="wav">{translateUi('只有聲音(WAV)')}</option>
            </select>
          )}
        </label>
        <label>
          {translateUi('位元率')}
          <select id="tw-media-kbps" value={kbps} onChange={(e) => setKbps(Number(e.target.value))}>
            {KBPS.map((k) => (
              <option key={k} value={k}>
                {k} kbps
              </option>
            ))}
          </select>
        </label>
        <button
          id="tw-media-export"
          type="button"
          disabled={typeof ranges === 'string'}
          onClick={() => setAsk({ out: path, token: null })}
        >
          {translateUi('另存新檔…')}
        </button>
      </div>
      {ask && (
        <OutputDialog<MediaExportResult>
          title={translateUi('另存新檔')}
          initialOut={ask.out}
          initialToken={ask.token}
          fileKind={[ext.toUpperCase(), [ext]]}
          runLabel={translateUi('儲存')}
          canRun={typeof ranges !== 'string'}
          run={run}
          onDone={done}
          onClose={() => setAsk(null)}
        >
          {job && (
            <div className="media-progress">
              <progress id="tw-media-progress" max={100} value={job.percent ?? undefined} />
              <button
                id="tw-media-cancel"
                ref={cancelButton}
                type="button"
                onClick={() => void api.videoCancel(job.id).catch(() => undefined)}
              >
                {translateUi('停止匯出')}
              </button>
            </div>
          )}
        </OutputDialog>
      )}
    </section>
  );
}
