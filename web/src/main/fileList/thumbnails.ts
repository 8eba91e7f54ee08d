// Thumbnails of image tiles, shared by both sides for the page's lifetime: at most 600 pictures
// kept as object URLs, three loads at once, the last asked first.

import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { thumbnailType } from '../../core/listLayout';
import { LoadCache } from '../../core/loadCache';

const SEP = '\u0000';

const cache = new LoadCache<string>({
  capacity: 600,
  concurrency: 3,
  async load(key) {
    const [path, size] = key.split(SEP);
    const answer = await api.thumbnail(path, Number(size));
    if (!(answer instanceof Uint8Array) || answer.length === 0) throw new Error('no picture');
    const bytes = new Uint8Array(answer);
    return URL.createObjectURL(new Blob([bytes], { type: thumbnailType(bytes) }));
  },
  release: (url) => URL.revokeObjectURL(url),
});

/**
 * The object URL of a file's thumbnail, or null while it loads and when it has none. A changed
 * file (size or time) is asked again.
 */
export function useThumbnail(
  path: string | null,
  size: number,
  fileSize: number,
  modified: number | null,
): string | null {
  const [shown, setShown] = useState<{ key: string; url: string | null } | null>(null);
  const key = path === null ? null : [path, size, fileSize, modified ?? ''].join(SEP);
  useEffect(() => {
    if (key === null) return;
    return cache.request(key, (url) => setShown({ key, url }));
  }, [key]);
  return shown !== null && shown.key === key ? shown.url : null;
}
