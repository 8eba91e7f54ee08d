// TAR archives on an SFTP server, packed and unpacked by the server itself so that no content
// crosses the network: which archive actions go to the server, the names their dialogs propose,
// and the job's preview as the unpack dialog reads it.

import { archiveBaseName } from '../../core/fileNames';
import { locationKind } from '../../core/gate';
import { translateUi } from '../../core/lang';
import { panelStore, type Side } from '../../core/panelStore';
import { itemName, joinPath, parentPath } from '../../core/paths';
import { compressProposal, withFormatExtension } from '../../jobs/compress';
import { archivesAmong } from '../../jobs/multiExtract';
import { openCompress, openMultiExtract, targetPaths } from '../../jobs/openers';

export type TarFormat = 'tar' | 'tar.gz';

/** The TAR format an archive's name says (ASCII case ignored), or null for any other name. */
export function tarFormatOf(name: string): TarFormat | null {
  const lower = name.toLowerCase();
  if (lower.endsWith('.tar')) return 'tar';
  if (lower.endsWith('.tar.gz') || lower.endsWith('.tgz')) return 'tar.gz';
  return null;
}

/** The archive the pack dialog proposes: beside the items, named after them. */
export function packProposal(sources: readonly string[], folder: string): string {
  return withFormatExtension(compressProposal(sources, folder, false).proposed, 'tar');
}

/** The path after the format changed: its TAR ending replaced by the new format's. */
export function withTarFormat(path: string, format: TarFormat): string {
  return withFormatExtension(path, format);
}

/** The folder the unpack dialog proposes: beside the archive, named after it. */
export function unpackProposal(archive: string): string {
  const folder = parentPath(archive) ?? archive;
  return joinPath(folder, archiveBaseName(itemName(archive)));
}

export interface TarPreview {
  count: number;
  bytes: number;
  entries: string[];
  version: string;
}

/** The `preview` of the job's result; null when it is missing or malformed. */
export function previewOf(data: unknown): TarPreview | null {
  const p = (data as { preview?: unknown } | null)?.preview as Record<string, unknown> | undefined;
  if (p === null || typeof p !== 'object') return null;
  const { count, bytes, entries, version } = p;
  if (typeof count !== 'number' || typeof bytes !== 'number' || typeof version !== 'string')
    return null;
  if (!Array.isArray(entries) || !entries.every((e) => typeof e === 'string')) return null;
  return { count, bytes, entries: entries as string[], version };
}

export function packLabel(count: number, dest: string): string {
  return translateUi('伺服器端 TAR 壓縮 {0} 個項目 → {1}', count, itemName(dest) || dest);
}

export function unpackLabel(archive: string, dest: string): string {
  return translateUi(
    '伺服器端 TAR 解壓 {0} → {1}',
    itemName(archive) || archive,
    itemName(dest) || dest,
  );
}

function onSftp(side: Side): boolean {
  return locationKind(panelStore.activeTab(side)) === 'sftp';
}

/**
 * Alt+F5: in an SFTP folder the server packs the targeted items into a TAR archive there (the
 * compress dialog's formats need the items on this computer); elsewhere the compress dialog.
 */
export function packOrCompress(side: Side): void {
  if (!onSftp(side)) {
    openCompress(side, false);
    return;
  }
  const sources = targetPaths(side);
  if (sources.length === 0) return;
  const directory = panelStore.activeTab(side).path;
  panelStore.setDialog({
    type: 'sftp-tar-pack',
    directory,
    sources,
    proposed: packProposal(sources, directory),
    side,
  });
}

/**
 * Alt+F9: one TAR archive targeted in an SFTP folder is unpacked by the server beside itself,
 * unless the settings switched the server's tools off; anything else goes to the extract dialog,
 * which brings the members to this computer.
 */
export function unpackOrExtract(side: Side): void {
  if (onSftp(side) && panelStore.currentSettings().sftpServerTools !== false) {
    const archives = archivesAmong(targetPaths(side));
    if (archives.length === 1 && tarFormatOf(itemName(archives[0])) !== null) {
      panelStore.setDialog({
        type: 'sftp-tar-unpack',
        directory: panelStore.activeTab(side).path,
        archive: archives[0],
        dest: unpackProposal(archives[0]),
        side,
      });
      return;
    }
  }
  openMultiExtract(side);
}
