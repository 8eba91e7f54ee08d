// The video view's track choices: labels of audio tracks and subtitle sources, the 120-second
// blocks in which picture and embedded subtitles are asked for, the cues shown at a time, and
// the default name of an exported SRT file.

import type { AudioTrack, SubtitleCue, SubtitleSources } from '../core/contract.gen';
import { translateUi } from '../core/lang';

/** "音軌 {n} · title or language · profile or CODEC · {c} 聲道", the parts present joined. */
export function audioTrackLabel(track: AudioTrack, position: number): string {
  const parts = [translateUi('音軌 {0}', String(position + 1))];
  const name = track.tags.title || track.tags.language;
  if (name) parts.push(name);
  const codec = track.profile || track.codec_name.toUpperCase();
  if (codec) parts.push(codec);
  if (track.channels !== 0) parts.push(translateUi('{0} 聲道', String(track.channels)));
  return parts.join(' · ');
}

/** One subtitle source the menu offers. */
export type SubtitleChoice =
  | { kind: 'embedded'; id: string; picture: boolean; label: string; supported: boolean }
  | { kind: 'file'; path: string; picture: boolean; label: string };

export function subtitleChoices(sources: SubtitleSources): SubtitleChoice[] {
  const out: SubtitleChoice[] = [];
  for (const t of sources.embedded) {
    const name = [t.name, t.language].filter((s) => s !== '' && s !== 'und').join(' · ');
    out.push({
      kind: 'embedded',
      id: t.id,
      picture: t.codec === 'S_HDMV/PGS',
      supported: t.supported,
      label: `${translateUi('內嵌字幕 {0}', t.id)}${name ? ` · ${name}` : ''}`,
    });
  }
  for (const s of sources.sidecars)
    out.push({ kind: 'file', path: s.path, picture: s.bitmap, label: s.name });
  return out;
}

/** The start of the 120-second block that holds `time` (the position a load asks for). */
export function subtitleBlock(time: number): number {
  return Number.isFinite(time) && time > 0 ? Math.floor(time / 120) * 120 : 0;
}

/** The cues shown at `time`: start ≤ time < end. */
export function activeCues(cues: readonly SubtitleCue[], time: number): SubtitleCue[] {
  return cues.filter((c) => c.start !== null && c.end !== null && c.start <= time && time < c.end);
}

/** The video's path with ".srt" for its extension. */
export function defaultSrtPath(videoPath: string): string {
  const slash = videoPath.lastIndexOf('/');
  const dot = videoPath.lastIndexOf('.');
  return (dot > slash + 1 ? videoPath.slice(0, dot) : videoPath) + '.srt';
}

/** One numbered line sent to the AI: its position in the track and its text. */
export interface NumberedLine {
  id: number;
  text: string;
}

const batchLines = 64;
const batchBytes = 16000;

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

/**
 * The lines still without a new text cut into batches in track order: a batch takes lines
 * while it holds fewer than 64 and its texts stay within 16000 UTF-8 bytes. A single line
 * over that size cannot be sent at all: the answer is then null.
 */
export function subtitleBatches(lines: readonly NumberedLine[]): NumberedLine[][] | null {
  const out: NumberedLine[][] = [];
  let current: NumberedLine[] = [];
  let bytes = 0;
  for (const line of lines) {
    const size = utf8Bytes(line.text);
    if (size > batchBytes) return null;
    if (current.length >= batchLines || bytes + size > batchBytes) {
      out.push(current);
      current = [];
      bytes = 0;
    }
    current.push(line);
    bytes += size;
  }
  if (current.length > 0) out.push(current);
  return out;
}

/** Whether an answer matches its batch: the same count, the same ids, no blank text. */
export function batchAnswerMatches(
  sent: readonly NumberedLine[],
  answer: readonly NumberedLine[],
): boolean {
  return (
    answer.length === sent.length &&
    answer.every((a, i) => a.id === sent[i]!.id && a.text.trim() !== '')
  );
}

const releaseTag =
  /^(?:\d{3,4}p|[248]k|uhd|hdr\d*|dv|web-?dl|web-?rip|web|blu-?ray|bdrip|brrip|dvdrip|hdtv|remux|x26[45]|h\.?26[45]|hevc|avc|aac\d*|ac3|dts|ddp?\d*(?:\.\d)?|atmos|10bit|8bit|proper|repack)$/i;

/** The title a video's file name suggests: no folder, no extension, no release tags. */
export function titleFromVideoPath(videoPath: string): string {
  const name = videoPath.slice(videoPath.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const words = stem
    .replace(/\[[^\]]*\]/g, ' ')
    .split(/[\s._]+/)
    .filter((w) => w !== '');
  const cut = words.findIndex((w) => releaseTag.test(w));
  return (cut >= 0 ? words.slice(0, cut) : words).join(' ').slice(0, 160);
}

/** How a run of batches ended. */
export type BatchRunEnd = 'done' | 'mismatch' | 'stopped';

/**
 * Sends the batches one after the other and keeps each matching answer as it comes. A
 * mismatching answer stops the run; so does `alive` turning false (the user stopped or closed),
 * whose late answer is dropped. Answers kept before the end stay kept.
 */
export async function runSubtitleBatches(
  batches: readonly NumberedLine[][],
  send: (batch: NumberedLine[]) => Promise<NumberedLine[]>,
  keep: (answer: NumberedLine[]) => void,
  alive: () => boolean,
): Promise<BatchRunEnd> {
  for (const batch of batches) {
    const answer = await send(batch);
    if (!alive()) return 'stopped';
    if (!batchAnswerMatches(batch, answer)) return 'mismatch';
    keep(answer);
  }
  return 'done';
}
