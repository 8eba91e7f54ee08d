// The video view's track menus: the audio track ("音軌", with compatible audio decoded by the
// back end in 16-second chunks when the web view cannot play a track itself) and the subtitles
// ("字幕": embedded tracks and files beside the film, text cues drawn over the picture, picture
// cues as PNG boxes), and the export of the text cues shown as an SRT file.

import { useEffect, useRef, useState, type RefObject } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, CommandFailure } from '../core/api';
import type { AudioTrackList, SubtitleCue, SubtitleSources } from '../core/contract.gen';
import { translateBackend, translateUi } from '../core/lang';
import { isRemote } from '../core/paths';
import { outputQuestion } from '../editor/pdfTools';
import {
  activeCues,
  audioTrackLabel,
  defaultSrtPath,
  subtitleBlock,
  subtitleChoices,
  type SubtitleChoice,
} from './videoTracks';

const CHUNK = 16;
const RATE = 48000;

const failureOf = (err: unknown) =>
  err instanceof CommandFailure ? translateBackend(err.message) : String(err);

let requestCounter = 0;
/** The page's request numbers: a 32-bit counter that wraps and skips 0. */
function nextRequest(): number {
  requestCounter = (requestCounter + 1) >>> 0;
  if (requestCounter === 0) requestCounter = 1;
  return requestCounter;
}

/** Plays one listed track's chunks through the page's audio graph in step with the element. */
class CompatibleAudio {
  private context = new AudioContext();
  private gain = this.context.createGain();
  private chunks = new Map<number, AudioBuffer | null>();
  private playing = new Map<number, AudioBufferSourceNode>();
  // Where the page's audio clock and the element's time met when the playing chunks started.
  private anchor: { clock: number; time: number; rate: number } | null = null;
  private pending: { start: number; request: number } | null = null;
  private failed = new Set<number>();
  private timer: number;
  private mutedBefore: boolean;

  constructor(
    private el: HTMLVideoElement,
    private path: string,
    private track: number,
    private status: (text: string) => void,
  ) {
    this.gain.connect(this.context.destination);
    this.mutedBefore = el.muted;
    el.muted = true;
    this.timer = window.setInterval(() => this.schedule(), 180);
    el.addEventListener('seeking', this.onSeek);
  }

  private onSeek = () => {
    this.stopAll();
    if (this.pending) api.videoAudioCancel(this.pending.request).catch(() => undefined);
    this.pending = null;
    this.failed.clear();
  };

  private stopAll() {
    for (const node of this.playing.values()) node.stop();
    this.playing.clear();
    this.anchor = null;
  }

  private request(start: number) {
    if (this.pending || this.chunks.has(start) || this.failed.has(start)) return;
    if (start >= this.el.duration) return;
    const request = nextRequest();
    this.pending = { start, request };
    api.videoAudioChunk(this.path, this.track, start, request).then(
      (bytes) => {
        if (this.pending?.request !== request) return;
        this.pending = null;
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as number[]);
        const frames = Math.floor(data.byteLength / 4);
        if (frames === 0) {
          this.chunks.set(start, null);
          return;
        }
        const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
        const buffer = this.context.createBuffer(2, frames, RATE);
        const left = buffer.getChannelData(0);
        const right = buffer.getChannelData(1);
        for (let i = 0; i < frames; i++) {
          left[i] = view.getInt16(i * 4, true) / 32768;
          right[i] = view.getInt16(i * 4 + 2, true) / 32768;
        }
        this.chunks.set(start, buffer);
        this.status('');
      },
      (err) => {
        if (this.pending?.request !== request) return;
        this.pending = null;
        this.failed.add(start);
        this.status(failureOf(err));
      },
    );
  }

  private schedule() {
    const el = this.el;
    // The element is muted by this player; the sound follows its volume and the mute it had.
    this.gain.gain.value = this.mutedBefore ? 0 : el.volume;
    const t = Math.floor(el.currentTime / CHUNK) * CHUNK;
    const n = t + CHUNK;
    for (const start of this.chunks.keys())
      if (start < t - CHUNK || start > n) this.chunks.delete(start);
    if (this.pending && (this.pending.start < t || this.pending.start > n)) {
      api.videoAudioCancel(this.pending.request).catch(() => undefined);
      this.pending = null;
    }
    if (!this.chunks.has(t)) {
      this.status(translateUi('正在讀取音訊…'));
      this.request(t);
    } else if (n - el.currentTime < Math.max(5, 3 * el.playbackRate)) {
      this.request(n);
    }
    const stalled =
      el.paused ||
      el.ended ||
      el.readyState < 3 ||
      el.playbackRate <= 0 ||
      this.context.state !== 'running';
    if (stalled) {
      this.stopAll();
      return;
    }
    if (this.anchor) {
      const heard =
        this.anchor.time + (this.context.currentTime - this.anchor.clock) * this.anchor.rate;
      if (Math.abs(heard - el.currentTime) > 0.25 || this.anchor.rate !== el.playbackRate)
        this.stopAll();
    }
    for (const start of [t, n]) {
      const buffer = this.chunks.get(start);
      if (!buffer || this.playing.has(start) || start - el.currentTime > 5) continue;
      const offset = Math.max(0, el.currentTime - start);
      if (offset >= buffer.duration) continue;
      const node = this.context.createBufferSource();
      node.buffer = buffer;
      node.playbackRate.value = el.playbackRate;
      node.connect(this.gain);
      const at = this.context.currentTime + Math.max(0, start - el.currentTime) / el.playbackRate;
      node.start(at, offset);
      if (!this.anchor)
        this.anchor = {
          clock: this.context.currentTime,
          time: el.currentTime,
          rate: el.playbackRate,
        };
      node.onended = () => this.playing.get(start) === node && this.playing.delete(start);
      this.playing.set(start, node);
    }
  }

  /** Whether the page's audio output runs (the web view may wait for a user gesture). */
  running() {
    return this.context.state === 'running';
  }

  resume() {
    return this.context.resume();
  }

  close() {
    window.clearInterval(this.timer);
    this.el.removeEventListener('seeking', this.onSeek);
    this.stopAll();
    if (this.pending) api.videoAudioCancel(this.pending.request).catch(() => undefined);
    this.el.muted = this.mutedBefore;
    this.context.close().catch(() => undefined);
  }
}

export function VideoTracks({
  path,
  video,
}: {
  path: string;
  video: RefObject<HTMLVideoElement | null>;
}) {
  // Tracks are read from local files only: a server's film (or the token of its stream) has none.
  const local = path.startsWith('/') && !isRemote(path);
  const [audio, setAudio] = useState<AudioTrackList | null>(null);
  const [audioChoice, setAudioChoice] = useState('auto');
  const [sources, setSources] = useState<SubtitleSources | null>(null);
  const [choice, setChoice] = useState('');
  const [cues, setCues] = useState<SubtitleCue[]>([]);
  const [time, setTime] = useState(0);
  const [status, setStatus] = useState('');
  const [needsGesture, setNeedsGesture] = useState(false);
  const [exporting, setExporting] = useState(false);
  const player = useRef<CompatibleAudio | null>(null);
  const loaded = useRef<{ key: string; block: number; request: number } | null>(null);

  useEffect(() => {
    setAudio(null);
    setSources(null);
    setChoice('');
    setCues([]);
    if (!local) return;
    let alive = true;
    api.videoAudioSources(path).then(
      (list) => alive && setAudio(list),
      () => undefined,
    );
    api.videoSubtitleSources(path, true).then(
      (found) => alive && setSources(found),
      (err) => alive && setStatus(failureOf(err)),
    );
    return () => {
      alive = false;
    };
  }, [path, local]);

  const choices = sources ? subtitleChoices(sources) : [];
  const chosen: SubtitleChoice | undefined = choices[Number(choice)];

  // The cues of the chosen source: text files whole, the rest by 120-second blocks.
  const block = chosen && (chosen.kind === 'embedded' || chosen.picture) ? subtitleBlock(time) : -1;
  useEffect(() => {
    if (!chosen) {
      loaded.current = null;
      setCues([]);
      return;
    }
    const key = `${choice}`;
    if (loaded.current && loaded.current.key === key && loaded.current.block === block) return;
    if (loaded.current) api.videoSubtitleCancel(loaded.current.request).catch(() => undefined);
    const request = nextRequest();
    loaded.current = { key, block, request };
    const track = chosen.kind === 'embedded' ? chosen.id : null;
    const at = block >= 0 ? block : null;
    api.videoSubtitleLoad(chosen.kind === 'file' ? chosen.path : path, track, request, at).then(
      (got) => {
        if (loaded.current?.request !== request) return;
        setCues(got);
        setStatus('');
      },
      (err) => loaded.current?.request === request && setStatus(failureOf(err)),
    );
  }, [chosen, choice, block, path]);

  useEffect(() => {
    const el = video.current;
    if (!el) return;
    const tick = () => setTime(el.currentTime);
    el.addEventListener('timeupdate', tick);
    el.addEventListener('seeked', tick);
    return () => {
      el.removeEventListener('timeupdate', tick);
      el.removeEventListener('seeked', tick);
    };
  }, [video]);

  // Compatible audio for a listed track; auto mode switches to it when the element plays silence.
  useEffect(() => {
    const el = video.current;
    if (!el || !audio?.compatible || audioChoice === 'auto' || audioChoice === 'own') return;
    const p = new CompatibleAudio(el, path, Number(audioChoice), setStatus);
    player.current = p;
    const check = window.setTimeout(() => setNeedsGesture(!p.running()), 450);
    return () => {
      window.clearTimeout(check);
      p.close();
      player.current = null;
      setNeedsGesture(false);
    };
  }, [audioChoice, audio, path, video]);

  useEffect(() => {
    const el = video.current as
      (HTMLVideoElement & { webkitAudioDecodedByteCount?: number }) | null;
    if (!el || audioChoice !== 'auto' || !audio) return;
    const check = window.setInterval(() => {
      if (el.paused || el.seeking || el.currentTime < 2) return;
      window.clearInterval(check);
      const decoded = el.webkitAudioDecodedByteCount;
      if (decoded === undefined || decoded > 0) return;
      if (!audio.compatible || audio.tracks.length === 0) {
        setStatus(translateUi('原生播放器沒有解碼音訊。相容播放需要 FFmpeg 與 FFprobe。'));
        return;
      }
      const preferred = audio.tracks.findIndex((t) => t.disposition.default === 1);
      setAudioChoice(String(preferred >= 0 ? preferred : 0));
    }, 500);
    return () => window.clearInterval(check);
  }, [audioChoice, audio, video]);

  const shown = activeCues(cues, time);
  const textCues = cues.filter((c) => c.kind === 'text');
  return (
    <>
      <div className="video-tracks" id="tw-video-tracks">
        <label>
          {translateUi('音軌')}
          <select
            id="tw-video-audio"
            value={audioChoice}
            onChange={(e) => setAudioChoice(e.currentTarget.value)}
          >
            <option value="auto">{translateUi('自動')}</option>
            <option value="own">{translateUi('影片原始音訊')}</option>
            {audio?.tracks.map((t, i) => (
              <option key={t.index} value={String(i)} disabled={!audio.compatible}>
                {audioTrackLabel(t, i)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {translateUi('字幕')}
          <select
            id="tw-video-subtitles"
            value={choice}
            onChange={(e) => setChoice(e.currentTarget.value)}
          >
            <option value="">{translateUi('關閉字幕')}</option>
            {choices.map((c, i) => (
              <option
                key={c.label + i}
                value={String(i)}
                disabled={c.kind === 'embedded' && !c.supported}
              >
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          id="tw-video-subtitle-export"
          disabled={textCues.length === 0}
          onClick={() => setExporting(true)}
        >
          {translateUi('匯出 SRT…')}
        </button>
        {needsGesture && (
          <button
            type="button"
            id="tw-video-audio-resume"
            onClick={() => player.current?.resume().then(() => setNeedsGesture(false))}
          >
            {translateUi('啟用相容音訊')}
          </button>
        )}
        {status && (
          <span className="video-tracks-status" id="tw-video-status">
            {status}
          </span>
        )}
        {sources?.embeddedError && (
          <span className="video-tracks-status">{translateBackend(sources.embeddedError)}</span>
        )}
      </div>
      <div className="video-cues" id="tw-video-cues">
        {shown.map((c, i) =>
          c.kind === 'text' ? (
            <div key={i} className="video-cue-text">
              {c.text}
            </div>
          ) : (
            <img
              key={i}
              className="video-cue-picture"
              alt=""
              src={`data:image/png;base64,${c.png ?? ''}`}
              style={{
                left: `${(c.x ?? 0) * 100}%`,
                top: `${(c.y ?? 0) * 100}%`,
                width: `${(c.width ?? 0) * 100}%`,
                height: `${(c.height ?? 0) * 100}%`,
              }}
            />
          ),
        )}
      </div>
      {exporting && (
        <SrtExportDialog
          initial={defaultSrtPath(path)}
          cues={textCues}
          onClose={() => setExporting(false)}
          onDone={() => {
            setExporting(false);
            setStatus(translateUi('已匯出字幕'));
          }}
        />
      )}
    </>
  );
}

/** Where the cues go, and the replace question when a file stands there. */
function SrtExportDialog({
  initial,
  cues,
  onClose,
  onDone,
}: {
  initial: string;
  cues: SubtitleCue[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [out, setOut] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [exists, setExists] = useState<string | null>(null);
  const [backup, setBackup] = useState(false);

  const save = (replace: string | null) => {
    setBusy(true);
    setError('');
    api
      .videoSubtitleExport(out.trim(), cues, replace === null ? null : { token: replace, backup })
      .then(onDone, (err) => {
        setBusy(false);
        const text = err instanceof CommandFailure ? err.message : String(err);
        const question = outputQuestion(text);
        if (question && question.kind !== 'askBackup') setExists(question.token);
        else setError(failureOf(err));
      });
  };

  if (exists !== null)
    return (
      <DialogFrame
        title={translateUi('檔案已存在')}
        onClose={() => setExists(null)}
        busy={busy}
        onKeyDown={(e) => {
          // Enter on the backup choice (the first field) replaces, as on the default button.
          if (e.key === 'Enter' && e.target instanceof HTMLInputElement && !busy) {
            e.preventDefault();
            save(exists);
          }
        }}
        footer={
          <>
            <button type="button" onClick={() => setExists(null)}>
              {translateUi('取消')}
            </button>
            <button
              type="button"
              id="tw-srt-replace"
              data-default="true"
              disabled={busy}
              onClick={() => save(exists)}
            >
              {translateUi('取代')}
            </button>
          </>
        }
      >
        <p id="tw-srt-exists">{translateUi('{0} 已存在,要取代它嗎?', out.trim())}</p>
        <label>
          <input
            type="checkbox"
            id="tw-srt-backup"
            checked={backup}
            onChange={(e) => setBackup(e.currentTarget.checked)}
          />
          {translateUi('先把舊檔備份成 ZIP')}
        </label>
        {error && <p className="dialog-error">{error}</p>}
      </DialogFrame>
    );
  return (
    <DialogFrame
      title={translateUi('匯出 SRT 字幕')}
      onClose={onClose}
      busy={busy}
      footer={
        <>
          <button type="button" onClick={onClose}>
            {translateUi('取消')}
          </button>
          <button
            type="button"
            id="tw-srt-save"
            data-default="true"
            disabled={busy || out.trim() === ''}
            onClick={() => save(null)}
          >
            {translateUi('匯出')}
          </button>
        </>
      }
    >
      <label>
        {translateUi('存成')}
        <input
          type="text"
          id="tw-srt-out"
          value={out}
          spellCheck={false}
          onChange={(e) => setOut(e.currentTarget.value)}
        />
      </label>
      {error && (
        <p className="dialog-error" id="tw-srt-error">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}
