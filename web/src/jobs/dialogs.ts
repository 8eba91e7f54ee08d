// The dialogs of the job side, by the dialog type that opens each, for the main window's host.

import { CompressDialog } from './CompressDialog';
import { DeleteDialog } from './DeleteDialog';
import { EditConflictDialog } from './EditConflictDialog';
import { MultiExtractDialog } from './MultiExtractDialog';
import { QueueDialog, QueueSummaryDialog } from './QueueViews';
import { CancelPartialDialog, ErrorsDialog, TooLongDialog } from './ResultDialogs';
import { TransferDialog } from './TransferDialog';

export const jobDialogs = {
  transfer: TransferDialog,
  delete: DeleteDialog,
  compress: CompressDialog,
  'multi-extract': MultiExtractDialog,
  errors: ErrorsDialog,
  'cancel-partial': CancelPartialDialog,
  toolong: TooLongDialog,
  queue: QueueDialog,
  'queue-summary': QueueSummaryDialog,
  'edit-conflict': EditConflictDialog,
} as const;
