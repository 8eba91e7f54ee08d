// The media buttons laid over a slide's image: each plays the slide's audio or video, copied out
// of the presentation by the back end, through the media route.

import { useState } from 'react';
import { api } from '../core/api';
import type { SlideMedia } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { checkedUrl } from '../shell';
import { type MediaButtonState, mediaButtonLook, mediaFrameStyle } from './slideShow';

function SlideMediaButton({ path, item, n }: { path: string; item: SlideMedia; n: number }) {
  const [state, setState] = useState<MediaButtonState>('idle');
  const [url, setUrl] = useState<string | null>(null);
  const audio = item.kind === 'audio';
  const frame = mediaFrameStyle(item);
  const failed = () => {
    setUrl(null);
    setState('error');
  };
  if (url && !audio) {
    return (
      <video
        className="office-slide-media playing"
        style={{ position: 'absolute', ...frame }}
        src={url}
        controls
        autoPlay
        onError={failed}
        onClick={(e) => e.stopPropagation()}
      />
    );
  }
  if (url && audio) {
    return (
      <audio
        className="office-slide-audio"
        style={{ position: 'absolute', left: frame.left, top: `${(item.y + item.h) * 100}%` }}
        src={url}
        controls
        autoPlay
        onError={failed}
        onClick={(e) => e.stopPropagation()}
      />
    );
  }
  const look = mediaButtonLook(item.kind, state);
  const label = translateUi(look.label);
  return (
    <button
      type="button"
      id={`office-slide-media-${n}`}
      className={look.className}
      style={{ position: 'absolute', ...frame }}
      aria-label={label}
      title={label}
      disabled={state === 'busy'}
      onKeyDown={(e) => {
        // Enter and Space press the button; the viewer would take them to turn the slide.
        if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
      }}
      onClick={(e) => {
        // The slide itself advances on a click in full screen.
        e.stopPropagation();
        setState('busy');
        api.officeSlideMedia(path, item.part).then(
          (file) => {
            setState('idle');
            setUrl(checkedUrl(file, audio ? 'audio' : 'video'));
          },
          () => setState('error'),
        );
      }}
    >
      {look.icon}
    </button>
  );
}

/** The media buttons of one slide, laid over its image (the parent is positioned). */
export function SlideMediaButtons({ path, media }: { path: string; media: SlideMedia[] }) {
  return (
    <>
      {media.map((item, n) => (
        <SlideMediaButton key={`${n}:${item.part}`} path={path} item={item} n={n} />
      ))}
    </>
  );
}
