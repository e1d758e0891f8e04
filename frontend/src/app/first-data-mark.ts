// The mark "lumora:first-data" on the page's performance timeline: when the
// seller first sees data, for the start's measurements beside the bridge's
// "lumora:first-answer". It is set once the first frame that draws the shell
// with both snapshots has been laid out and painted: the layout effect runs as
// that commit reaches the page, the animation frame begins the frame that
// draws it, and the message after it comes once that frame's work is done.
import { useLayoutEffect, useRef } from "react";

export const kFirstDataMark = "lumora:first-data";

/** Sets the first-data mark after the first frame drawn once `shown` became true. */
export function useFirstDataMark(shown: boolean): void {
  const marked = useRef(false);
  useLayoutEffect(() => {
    if (!shown || marked.current) return;
    marked.current = true;
    const mark = () => performance.mark(kFirstDataMark);
    if (typeof requestAnimationFrame !== "function" || typeof MessageChannel !== "function") return void mark();
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => {
        after.port1.close();
        mark();
      };
      after.port2.postMessage(null);
    });
  }, [shown]);
}
