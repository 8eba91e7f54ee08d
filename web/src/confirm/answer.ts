// The answer of a confirm window goes out once. Clicks and keys that come while it is on its way,
// or after it arrived, change nothing; only when the first call fails may one more be made.

export type SendAnswer = (yes: boolean) => Promise<unknown>;

export function createAnswerer(send: SendAnswer): (yes: boolean) => void {
  let attempts = 0;
  let busy = false;
  let done = false;
  return (yes) => {
    if (busy || done || attempts >= 2) return;
    attempts += 1;
    busy = true;
    send(yes).then(
      () => {
        busy = false;
        done = true;
      },
      () => {
        // Errors are not shown: the window is the back end's, which ends it either way.
        busy = false;
      },
    );
  };
}

/** The height to ask for: the content's rendered height, raised to the next whole pixel. */
export function contentHeight(rendered: number): number {
  return Math.ceil(rendered);
}
