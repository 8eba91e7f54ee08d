import { describe, expect, it } from 'vitest';
import {
  activeCues,
  audioTrackLabel,
  batchAnswerMatches,
  defaultSrtPath,
  runSubtitleBatches,
  subtitleBatches,
  subtitleBlock,
  subtitleChoices,
  titleFromVideoPath,
} from './videoTracks';

const track = (over: object) => ({
  index: 1,
  codec_name: 'aac',
  profile: '',
  channels: 0,
  tags: { title: '', language: '' },
  disposition: { default: 0 },
  ...over,
});

describe('the video view track choices', () => {
  it('labels audio tracks from the parts that are there', () => {
    expect(audioTrackLabel(track({}), 0)).toBe('Track 1 · AAC');
    expect(
      audioTrackLabel(
        track({ profile: 'LC', channels: 6, tags: { title: 'Director', language: 'eng' } }),
        2,
      ),
    ).toBe('Track 3 · Director · LC · channels: 6');
    expect(
      audioTrackLabel(track({ tags: { title: '', language: 'jpn' }, codec_name: '' }), 1),
    ).toBe('Track 2 · jpn');
  });

  it('lists embedded tracks before the files beside the film', () => {
    const choices = subtitleChoices({
      embedded: [
        {
          id: '3',
          name: 'English',
          language: 'en',
          codec: 'S_TEXT/UTF8',
          supported: true,
          forced: false,
        },
        { id: '4', name: '', language: 'und', codec: 'S_HDMV/PGS', supported: true, forced: false },
      ],
      sidecars: [{ path: '/v/m.zh.srt', name: 'm.zh.srt', bitmap: false, language: 'zh' }],
      embeddedError: null,
    });
    expect(choices.map((c) => c.label)).toEqual([
      'Embedded subtitles 3 · English · en',
      'Embedded subtitles 4',
      'm.zh.srt',
    ]);
    expect(choices.map((c) => c.picture)).toEqual([false, true, false]);
  });

  it('asks in 120-second blocks and shows the cues of a time', () => {
    expect([0, 119.9, 120, 250, -3, Number.NaN].map(subtitleBlock)).toEqual([0, 0, 120, 240, 0, 0]);
    const cues = [
      { start: 1, end: 2, kind: 'text' as const, text: 'a' },
      { start: 1.5, end: null, kind: 'text' as const, text: 'b' },
    ];
    expect(activeCues(cues, 1.5).map((c) => c.text)).toEqual(['a']);
    expect(activeCues(cues, 2)).toEqual([]);
  });

  it('names the SRT after the film', () => {
    expect(defaultSrtPath('/v/Movie.mkv')).toBe('/v/Movie.srt');
    expect(defaultSrtPath('/v/.hidden')).toBe('/v/.hidden.srt');
    expect(defaultSrtPath('/v.d/movie')).toBe('/v.d/movie.srt');
  });
});

describe('the subtitle translation batches', () => {
  const lines = (n: number, text = 'x') => Array.from({ length: n }, (_, i) => ({ id: i, text }));

  it('cuts by line count and by UTF-8 bytes, in track order', () => {
    expect(subtitleBatches(lines(130))!.map((b) => b.length)).toEqual([64, 64, 2]);
    // 2500 three-byte characters are 7500 bytes: two lines fit in 16000 bytes, a third does not.
    const wide = lines(3, '字'.repeat(2500));
    expect(subtitleBatches(wide)!.map((b) => b.map((l) => l.id))).toEqual([[0, 1], [2]]);
    expect(subtitleBatches([])).toEqual([]);
    expect(subtitleBatches([{ id: 0, text: '字'.repeat(5334) }])).toBeNull();
  });

  it('takes an answer only with the same ids and no blank text', () => {
    const sent = [
      { id: 4, text: 'a' },
      { id: 5, text: 'b' },
    ];
    const cases: [{ id: number; text: string }[], boolean][] = [
      [
        [
          { id: 4, text: 'A' },
          { id: 5, text: 'B' },
        ],
        true,
      ],
      [
        [
          { id: 5, text: 'B' },
          { id: 4, text: 'A' },
        ],
        false,
      ],
      [[{ id: 4, text: 'A' }], false],
      [
        [
          { id: 4, text: 'A' },
          { id: 5, text: '  ' },
        ],
        false,
      ],
    ];
    for (const [answer, ok] of cases) expect(batchAnswerMatches(sent, answer)).toBe(ok);
  });

  it('suggests a title without folder, extension or release tags', () => {
    const cases: [string, string][] = [
      ['/v/The.Long.Road.2019.1080p.WEB-DL.x264.mkv', 'The Long Road 2019'],
      ['/v/[Group] Show_S01E02_720p.mp4', 'Show S01E02'],
      ['/v/plain film.mkv', 'plain film'],
    ];
    for (const [path, title] of cases) expect(titleFromVideoPath(path)).toBe(title);
  });
});

describe('a run of subtitle batches', () => {
  const line = (id: number, text = 'x') => ({ id, text });

  it('keeps the batches answered before a mismatch, and a retry sends only the rest', async () => {
    const texts: (string | null)[] = [null, null, null, null];
    const keep = (answer: { id: number; text: string }[]) => {
      for (const l of answer) texts[l.id] = l.text;
    };
    const sent: number[][] = [];
    let wrong = true;
    const send = async (batch: { id: number; text: string }[]) => {
      sent.push(batch.map((l) => l.id));
      if (batch[0]!.id === 2 && wrong) return [line(3, 'T')];
      return batch.map((l) => line(l.id, `T${l.id}`));
    };
    const batches = [
      [line(0), line(1)],
      [line(2), line(3)],
    ];
    expect(await runSubtitleBatches(batches, send, keep, () => true)).toBe('mismatch');
    expect(texts).toEqual(['T0', 'T1', null, null]);

    wrong = false;
    const pending = texts.flatMap((t, id) => (t === null ? [line(id)] : []));
    const again = subtitleBatches(pending)!;
    expect(await runSubtitleBatches(again, send, keep, () => true)).toBe('done');
    expect(sent).toEqual([
      [0, 1],
      [2, 3],
      [2, 3],
    ]);
    expect(texts).toEqual(['T0', 'T1', 'T2', 'T3']);
  });

  it('drops the late answer of a stopped run', async () => {
    let alive = true;
    const kept: number[] = [];
    const end = await runSubtitleBatches(
      [[line(0)], [line(1)]],
      async (batch) => {
        alive = false;
        return batch;
      },
      (answer) => kept.push(...answer.map((l) => l.id)),
      () => alive,
    );
    expect(end).toBe('stopped');
    expect(kept).toEqual([]);
  });
});
