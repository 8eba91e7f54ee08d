// The dialogs of the file actions, by dialog type.

import type { DialogTable } from '../DialogHost';
import { NamePromptDialog } from '../files/NamePrompt';
import { RarToolDialog } from '../files/RarToolDialog';

export const fileDialogs: DialogTable = {
  'name-prompt': NamePromptDialog,
  'rar-tool': RarToolDialog,
};
