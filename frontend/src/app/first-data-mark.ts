// The mark "lumora:first-data" on the page's performance timeline, set at the
// first frame that draws the shell with both snapshots: when the seller first
// sees data, for the start's measurements beside the bridge's
// "lumora:first-answer".
import { useEffect, useRef } from "react";

export const kFirstDataMark = "lumora:first-data";

/** Sets the first-data mark at the first frame after `shown` became true. */
export function useFirstDataMark(shown: boolean): void {
  const marked = useRef(false);
  useEffect(() => {
    if (!shown || marked.current) return;
    marked.current = true;
    const mark = () => performance.mark(kFirstDataMark);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(mark);
    else mark();
  }, [shown]);
}
