// The dialogs of the file actions, by dialog type.

import type { DialogTable } from '../DialogHost';
import { ChecksumCreateDialog } from '../checksums/ChecksumCreateDialog';
import { ChecksumVerifyDialog } from '../checksums/ChecksumVerifyDialog';
import { ConvertDialog } from '../../convert/ConvertDialog';
import { ListerDialog } from '../../viewer/ListerDialog';
import { NamePromptDialog } from '../files/NamePrompt';
import { RarToolDialog } from '../files/RarToolDialog';
import { ArchivePasswordDialog } from '../../prompts/ArchivePasswordDialog';
import { HostKeyChangedDialog } from '../../prompts/HostKeyChangedDialog';
import { ArchiveTestDialog } from './ArchiveTestDialog';
import { SftpPermissionsDialog } from './SftpPermissionsDialog';
import { SftpSha256Dialog } from './SftpSha256Dialog';
import { SftpSpaceDialog } from './SftpSpaceDialog';
import { SftpTarPackDialog } from './SftpTarPackDialog';
import { SftpTarUnpackDialog } from './SftpTarUnpackDialog';

export const fileDialogs: DialogTable = {
  'name-prompt': NamePromptDialog,
  'checksum-verify': ChecksumVerifyDialog,
  'checksum-create': ChecksumCreateDialog,
  convert: ConvertDialog,
  viewer: ListerDialog,
  'rar-tool': RarToolDialog,
  password: ArchivePasswordDialog,
  'hostkey-changed': HostKeyChangedDialog,
  'archive-test': ArchiveTestDialog,
  'sftp-sha256': SftpSha256Dialog,
  'sftp-tar-pack': SftpTarPackDialog,
  'sftp-tar-unpack': SftpTarUnpackDialog,
  'sftp-props': SftpPermissionsDialog,
  'sftp-space': SftpSpaceDialog,
};
