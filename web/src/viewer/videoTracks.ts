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
