// The dialogs of the tool actions, by dialog type.

import { AiGateDialog } from '../../ai/AiGate';
import { OrganizeDialog } from '../../ai/OrganizeDialog';
import { QuestionDialog } from '../../ai/QuestionDialog';
import { SummaryDialog } from '../../ai/SummaryDialog';
import { WhatIsDialog } from '../../ai/WhatIsDialog';
import { PhotoCleanDialog } from '../../cleanup/PhotoCleanDialog';
import { AppDataDialog, WinJunkDialog } from '../../cleanup/ScanDialogs';
import { SysInfoDialog } from '../../cleanup/SysInfoDialog';
import { JudgeDialog } from '../../search/JudgeDialog';
import { SearchDialog } from '../../search/SearchDialog';
import { SpaceDialog } from '../../scans/SpaceDialog';
import { StructureDialog } from '../../scans/StructureDialog';
import { UsageMapDialog } from '../../scans/UsageMapDialog';
import { SettingsDialog } from '../../settings/SettingsDialog';
import type { DialogTable } from '../DialogHost';
import { DuplicatesDialog } from '../dupes/DuplicatesDialog';
import { ScreenRecordDialog, ScreenshotDialog } from '../tools/CaptureDialogs';
import { CompareDialog } from '../tools/CompareDialog';
import { GotoDialog, LocateDialog } from '../tools/GotoDialogs';
import { LocksDialog } from '../tools/LocksDialog';
import { NetDriveDialog } from '../tools/NetDriveDialog';
import { SelectDialog } from '../tools/SelectDialog';
import '../tools/tools.css';

export const toolDialogs: DialogTable = {
  select: SelectDialog,
  search: SearchDialog,
  'ai-judge': JudgeDialog,
  goto: GotoDialog,
  locate: LocateDialog,
  locks: LocksDialog,
  netdrive: NetDriveDialog,
  compare: CompareDialog,
  settings: SettingsDialog,
  sysinfo: SysInfoDialog,
  'screen-record': ScreenRecordDialog,
  screenshot: ScreenshotDialog,
  winjunk: WinJunkDialog,
  appdata: AppDataDialog,
  'photo-clean': PhotoCleanDialog,
  structure: StructureDialog,
  'usage-map': UsageMapDialog,
  space: SpaceDialog,
  duplicates: DuplicatesDialog,
  'ai-gate': AiGateDialog,
  organize: OrganizeDialog,
  'ai-whatis': WhatIsDialog,
  'ai-summary': SummaryDialog,
  'ai-ask': QuestionDialog,
};
