// The dialogs of the file actions, by dialog type.

import type { DialogTable } from '../DialogHost';
import { ListerDialog } from '../../viewer/ListerDialog';
import { NamePromptDialog } from '../files/NamePrompt';

export const fileDialogs: DialogTable = {
  'name-prompt': NamePromptDialog,
  viewer: ListerDialog,
};
