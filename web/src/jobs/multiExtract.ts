// Extracting several archives at once: each archive goes into a subfolder of its own under the
// chosen folder (a single-file .gz straight into the folder), one queue item per archive.

import { api, type QueueItem } from '../core/api';
import { archiveBaseName, extensionOf, isOpenableArchive, isSingleGzip } from '../core/fileNames';
import { translateUi } from '../core/lang';
import { itemName, joinPath } from '../core/paths';

/** The archives among the paths an action targets, in their order. */
export function archivesAmong(paths: readonly string[]): string[] {
  return paths.filter((p) => {
    const name = itemName(p);
    return isOpenableArchive(extensionOf(name), name);
  });
}

/** Where one archive is extracted when `folder` is chosen for all of them. */
export function extractDestination(folder: string, archive: string): string {
  const name = itemName(archive);
  return isSingleGzip(name) ? folder : joinPath(folder, archiveBaseName(name));
}

/** The queue item that extracts the whole of `archive` under `folder`. */
export function extractQueueItem(folder: string, archive: string): QueueItem {
  return {
    kind: 'extract',
    sources: [`${archive}>/`],
    dest: extractDestination(folder, archive),
    policy: 'rename',
    archive,
    inner: [''],
    rename: true,
    label: translateUi('解壓縮 {0}', itemName(archive)),
  };
}

/**
 * Puts one extraction per archive into the queue, in order; a refused one is reported through
 * `refused` and the others are still queued. Answers how many were queued.
 */
export async function queueExtracts(
  archives: readonly string[],
  folder: string,
  refused: (text: string) => void,
): Promise<number> {
  let queued = 0;
  for (const archive of archives) {
    try {
      await api.queueAdd(extractQueueItem(folder, archive));
      queued += 1;
    } catch (err) {
      refused(`${itemName(archive)}: ${String(err)}`);
    }
  }
  return queued;
}
