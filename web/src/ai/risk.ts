// The AI's advice on an item ("keep", "safe", "mine" or "unsure") in the page's words.

import { translateUi } from '../core/lang';

const RISK_TEXT: Record<string, string> = {
  safe: '可以刪除',
  mine: '你的檔案',
  keep: '建議保留',
  unsure: '不確定',
};

/** An unknown word reads as unsure. */
export function riskText(risk: string): string {
  return translateUi(RISK_TEXT[risk] ?? RISK_TEXT.unsure);
}
