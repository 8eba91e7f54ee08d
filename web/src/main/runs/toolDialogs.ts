// The dialogs of the tool actions, by dialog type.

import { SearchDialog } from '../../search/SearchDialog';
import { SettingsDialog } from '../../settings/SettingsDialog';
import type { DialogTable } from '../DialogHost';
import { CompareDialog } from '../tools/CompareDialog';
import { GotoDialog, LocateDialog } from '../tools/GotoDialogs';
import { LocksDialog } from '../tools/LocksDialog';
import { NetDriveDialog } from '../tools/NetDriveDialog';
import { SelectDialog } from '../tools/SelectDialog';
import '../tools/tools.css';

export const toolDialogs: DialogTable = {
  select: SelectDialog,
  search: SearchDialog,
  goto: GotoDialog,
  locate: LocateDialog,
  locks: LocksDialog,
  netdrive: NetDriveDialog,
  compare: CompareDialog,
  settings: SettingsDialog,
};
