// The video view's track menus: the audio track ("音軌", with compatible audio decoded by the
// back end in 16-second chunks when the web view cannot play a track itself) and the subtitles
// ("字幕": embedded tracks and files beside the film, text cues drawn over the picture, picture
// cues as PNG boxes), and the export of the text cues shown as an SRT file.

import { useEffect, useRef, useState, type RefObject } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, CommandFailure, errorText } from '../core/api';
import type {
  AudioTrackList,
  DocumentTarget,
  PdfOcrCapabilities,
  SubtitleCue,
  SubtitleSources,
} from '../core/contract.gen';
import { DestinationLine } from '../ai/DestinationLine';
import { translateBackend, translateUi } from '../core/lang';
import { isRemote } from '../core/paths';
import { outputQuestion } from '../editor/pdfTools';
import {
  activeCues,
  audioTrackLabel,
  defaultSrtPath,
  runSubtitleBatches,
  subtitleBatches,
  subtitleBlock,
  subtitleChoices,
  titleFromVideoPath,
  type NumberedLine,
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
  const [translating, setTranslating] = useState(false);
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
        <button
          type="button"
          id="tw-video-subtitle-translate"
          disabled={!chosen}
          onClick={() => setTranslating(true)}
        >
          {translateUi('翻譯字幕…')}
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
      {translating && chosen && (
        <SubtitleTranslateDialog
          videoPath={path}
          source={chosen.kind === 'file' ? chosen.path : path}
          track={chosen.kind === 'embedded' ? chosen.id : null}
          picture={chosen.picture}
          onClose={() => setTranslating(false)}
          onExported={() => {
            setTranslating(false);
            setStatus(translateUi('已匯出字幕'));
          }}
        />
      )}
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

const targetLanguages = [
  ['Traditional Chinese (Taiwan)', '繁體中文(台灣)'],
  ['Simplified Chinese', '簡體中文'],
  ['English', '英文'],
  ['Japanese', '日文'],
  ['Korean', '韓文'],
  ['Spanish', '西班牙文'],
  ['French', '法文'],
  ['German', '德文'],
  ['Italian', '義大利文'],
  ['Brazilian Portuguese', '巴西葡萄牙文'],
] as const;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const stopText = 'AI 回傳的字幕句數或編號不符。可重試尚未完成的批次。';
const NO_OCR = '此環境無法使用內建 OCR,無法辨識圖片字幕。';
const NO_OCR_LANGUAGE =
  '尚未安裝 OCR 語言。可安裝 Debian 套件 tesseract-ocr-chi-tra、tesseract-ocr-eng 等加入語言。';

/** The OCR languages for a picture track: unknown while asked, none when OCR cannot be used. */
type OcrChoice =
  | { state: 'asking' }
  | { state: 'ready'; languages: PdfOcrCapabilities['languages'] }
  | { state: 'none'; text: string };

/**
 * The translation of a whole track: its cues prepared by the back end (a picture track read by
 * the OCR worker in the language the user picks), translated batch by batch on the AI target the
 * user sees, or for a picture track only rid of its recognition errors, and exported as an SRT
 * file. A stopped or failed run keeps the batches already answered; the next run sends only the
 * lines still without a new text.
 */
function SubtitleTranslateDialog({
  videoPath,
  source,
  track,
  picture,
  onClose,
  onExported,
}: {
  videoPath: string;
  source: string;
  track: string | null;
  picture: boolean;
  onClose: () => void;
  onExported: () => void;
}) {
  const [cues, setCues] = useState<SubtitleCue[] | null>(null);
  const [prepareError, setPrepareError] = useState('');
  const [preparing, setPreparing] = useState(false);
  const [ocr, setOcr] = useState<OcrChoice>({ state: 'asking' });
  const [ocrLanguage, setOcrLanguage] = useState('');
  // The language the cues shown were recognised in; another choice asks for a new reading.
  const [readIn, setReadIn] = useState<string | null>(null);
  const [correct, setCorrect] = useState(false);
  const [target, setTarget] = useState<DocumentTarget | null>(null);
  const [language, setLanguage] = useState<string>(targetLanguages[0][0]);
  const [custom, setCustom] = useState('');
  const [title, setTitle] = useState(() => titleFromVideoPath(videoPath));
  const [reference, setReference] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [texts, setTexts] = useState<(string | null)[]>([]);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const [exporting, setExporting] = useState(false);
  const run = useRef(0);
  const job = useRef('');

  const fetchTarget = () =>
    api.aiDocumentTarget(null).then(setTarget, (err) => setError(errorText(err)));

  // The language goes only with a picture source; a text source has nothing to recognise.
  const prepare = (language: string | null) => {
    if (job.current) api.videoSubtitlePrepareCancel(job.current).catch(() => undefined);
    const jobId = crypto.randomUUID();
    job.current = jobId;
    setPreparing(true);
    setPrepareError('');
    setCues(null);
    api.videoSubtitlePrepare(source, track, language, jobId).then(
      (got) => {
        if (job.current !== jobId) return;
        job.current = '';
        setPreparing(false);
        setReadIn(language);
        const text = got.filter((c) => c.kind === 'text');
        setCues(text);
        setTexts(text.map(() => null));
      },
      (err) => {
        if (job.current !== jobId) return;
        job.current = '';
        setPreparing(false);
        setPrepareError(failureOf(err));
      },
    );
  };

  useEffect(() => {
    let live = true;
    if (picture) {
      // A picture track waits for the user's language; the worker says which it has.
      api.pdfOcrCapabilities().then(
        (caps) => {
          if (!live) return;
          if (!caps || caps.languages.length === 0) {
            setOcr({ state: 'none', text: translateUi(caps ? NO_OCR_LANGUAGE : NO_OCR) });
            return;
          }
          setOcr({ state: 'ready', languages: caps.languages });
          setOcrLanguage(caps.languages[0].tag);
        },
        () => live && setOcr({ state: 'none', text: translateUi(NO_OCR) }),
      );
    } else prepare(null);
    void fetchTarget();
    return () => {
      live = false;
      // A preparation still running is stopped; its late answer is ignored.
      if (job.current) api.videoSubtitlePrepareCancel(job.current).catch(() => undefined);
      job.current = '';
      run.current += 1;
    };
    // The source is what the effect follows; `prepare` is remade each render and reads only it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source, track, picture]);

  // Correcting recognition errors keeps the track's own language: no target language is sent.
  const correcting = picture && correct;
  const languageName = correcting ? '' : language === '' ? custom.trim() : language;
  const sendable = !!target && target.host !== '' && target.model !== '';
  const tooLong = utf8Length(languageName) > 128 || utf8Length(title) > 512;
  const languageMissing = !correcting && languageName === '';
  // A picture track is read first, and again after another language is chosen.
  const toRecognise = picture && (preparing || readIn !== ocrLanguage || cues === null);
  const done = texts.filter((t) => t !== null).length;

  const searchReference = async () => {
    if (!target) return;
    setNote('');
    try {
      const found = await api.aiSubtitleReference(target, title);
      setReference(found);
      if (found === null) setNote(translateUi('未取得影片背景，仍可使用片名翻譯。'));
    } catch (err) {
      if ((err as { kind?: unknown } | null)?.kind === 'targetChanged') {
        setError(errorText(err));
        void fetchTarget();
      } else setNote(translateUi('未取得影片背景，仍可使用片名翻譯。'));
    }
  };

  const translate = async () => {
    if (!cues || !target || tooLong || languageMissing) return;
    const pending: NumberedLine[] = [];
    cues.forEach((c, i) => {
      if (texts[i] === null) pending.push({ id: i, text: c.text ?? '' });
    });
    const batches = subtitleBatches(pending);
    if (batches === null) {
      setError(translateUi('單句字幕超過 AI 輸入容量。'));
      return;
    }
    const mine = ++run.current;
    setRunning(true);
    setError('');
    try {
      const end = await runSubtitleBatches(
        batches,
        (batch) =>
          api.aiSubtitleBatch(target, batch, languageName, title, reference ?? '', correcting),
        (answer) =>
          setTexts((old) => {
            const next = [...old];
            for (const line of answer) next[line.id] = line.text;
            return next;
          }),
        () => run.current === mine,
      );
      if (end === 'mismatch') setError(translateUi(stopText));
    } catch (err) {
      if (run.current !== mine) return;
      const kind = (err as { kind?: unknown } | null)?.kind;
      if (kind === 'invalidInput') setError(translateUi(stopText));
      else {
        setError(errorText(err));
        if (kind === 'targetChanged') void fetchTarget();
      }
    } finally {
      if (run.current === mine) setRunning(false);
    }
  };

  const stop = () => {
    run.current += 1;
    setRunning(false);
  };

  if (exporting && cues)
    return (
      <SrtExportDialog
        initial={defaultSrtPath(videoPath)}
        cues={cues.map((c, i) => ({ ...c, text: texts[i] ?? c.text }))}
        onClose={() => setExporting(false)}
        onDone={onExported}
      />
    );

  return (
    <DialogFrame
      title={translateUi('翻譯字幕')}
      size="medium"
      onClose={onClose}
      footer={
        <>
          <button type="button" id="tw-subtrans-close" onClick={onClose}>
            {translateUi('關閉')}
          </button>
          {running ? (
            <button type="button" id="tw-subtrans-stop" onClick={stop}>
              {translateUi('停止')}
            </button>
          ) : (
            <button
              type="button"
              id="tw-subtrans-export"
              disabled={!cues || cues.length === 0}
              onClick={() => setExporting(true)}
            >
              {translateUi('匯出 SRT…')}
            </button>
          )}
          {toRecognise ? (
            <button
              type="button"
              id="tw-subtrans-prepare"
              data-default="true"
              disabled={preparing || running || ocr.state !== 'ready'}
              onClick={() => prepare(ocrLanguage)}
            >
              {translateUi('辨識字幕')}
            </button>
          ) : (
            <button
              type="button"
              id="tw-subtrans-start"
              data-default="true"
              disabled={!cues || !sendable || running || tooLong || languageMissing}
              onClick={() => void translate()}
            >
              {correcting
                ? done > 0
                  ? translateUi('繼續校正')
                  : translateUi('開始校正')
                : done > 0
                  ? translateUi('繼續翻譯')
                  : translateUi('開始翻譯')}
            </button>
          )}
        </>
      }
    >
      {picture && (
        <div className="subtrans-ocr" id="tw-subtrans-ocr">
          {ocr.state === 'asking' && <p className="ai-hint">{translateUi('正在檢查 OCR…')}</p>}
          {ocr.state === 'none' && (
            <p className="dialog-error" id="tw-subtrans-ocr-missing">
              {ocr.text}
            </p>
          )}
          {ocr.state === 'ready' && (
            <>
              <label>
                {translateUi('字幕語言')}
                <select
                  id="tw-subtrans-ocr-language"
                  autoFocus
                  value={ocrLanguage}
                  disabled={preparing || running}
                  onChange={(e) => setOcrLanguage(e.currentTarget.value)}
                >
                  {ocr.languages.map((l) => (
                    <option key={l.tag} value={l.tag}>
                      {`${l.name} · ${l.tag}`}
                    </option>
                  ))}
                </select>
              </label>
            </>
          )}
          <label>
            <input
              type="checkbox"
              id="tw-subtrans-correct"
              checked={correct}
              disabled={running}
              onChange={(e) => setCorrect(e.currentTarget.checked)}
            />
            {translateUi('只校正辨識錯誤,不翻譯')}
          </label>
        </div>
      )}
      {target && <DestinationLine model={target.model} />}
      <label>
        {translateUi('翻譯成')}
        <select
          id="tw-subtrans-language"
          value={language}
          disabled={correcting}
          onChange={(e) => setLanguage(e.currentTarget.value)}
        >
          {targetLanguages.map(([name, shown]) => (
            <option key={name} value={name}>
              {translateUi(shown)}
            </option>
          ))}
          <option value="">{translateUi('其他語言…')}</option>
        </select>
      </label>
      {language === '' && (
        <input
          type="text"
          id="tw-subtrans-custom"
          maxLength={60}
          value={custom}
          onChange={(e) => setCustom(e.currentTarget.value)}
        />
      )}
      <label>
        {translateUi('片名')}
        <input
          type="text"
          id="tw-subtrans-title"
          maxLength={160}
          value={title}
          onChange={(e) => setTitle(e.currentTarget.value)}
        />
      </label>
      <button
        type="button"
        id="tw-subtrans-reference"
        disabled={!target?.webSearch || title.trim() === '' || running}
        onClick={() => void searchReference()}
      >
        {translateUi('查詢影片背景')}
      </button>
      {target && !target.webSearch && (
        <p className="ai-hint">
          {translateUi('目前的 AI 服務未提供影片背景搜尋，仍可使用片名翻譯。')}
        </p>
      )}
      {note && <p className="ai-hint">{note}</p>}
      {reference !== null && (
        <details id="tw-subtrans-context">
          <summary>{translateUi('查看影片背景與來源')}</summary>
          <pre>{reference}</pre>
        </details>
      )}
      <p id="tw-subtrans-progress">
        {cues === null && !prepareError
          ? picture && !preparing
            ? translateUi('選擇字幕語言後按「辨識字幕」。')
            : translateUi('正在讀取字幕…')
          : translateUi(
              correcting ? '已校正 {0} / {1} 句' : '已翻譯 {0} / {1} 句',
              String(done),
              String(cues?.length ?? 0),
            )}
      </p>
      {cues && cues.length > 0 && (
        <ol className="subtrans-cues" id="tw-subtrans-cues">
          {cues.map((c, i) => (
            <li key={i}>
              <span>{c.text}</span>
              {texts[i] !== null && texts[i] !== undefined && (
                <span className="subtrans-new">{` → ${texts[i]}`}</span>
              )}
            </li>
          ))}
        </ol>
      )}
      {prepareError && (
        <p className="dialog-error" id="tw-subtrans-prepare-error">
          {prepareError}
        </p>
      )}
      {error && (
        <p className="dialog-error" id="tw-subtrans-error">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}
