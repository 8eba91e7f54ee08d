// The dialogs of the tool actions, by dialog type.

import type { DialogTable } from '../DialogHost';

export const toolDialogs: DialogTable = {};
