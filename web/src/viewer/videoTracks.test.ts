import { describe, expect, it } from 'vitest';
import {
  activeCues,
  audioTrackLabel,
  defaultSrtPath,
  subtitleBlock,
  subtitleChoices,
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
