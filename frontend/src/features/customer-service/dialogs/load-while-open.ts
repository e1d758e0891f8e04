// A dialog's load that may still be running when the dialog closes: its
// late result must not touch a dialog that is gone (or a newer one).
import { errorText } from "../../../lib/ipc";

/**
 * Starts `load`; `onResult` or `onFailure` (with the error's text) runs only
 * while the returned cancel function has not been called.
 */
export function loadWhileOpen<T>(
  load: () => Promise<T>,
  onResult: (value: T) => void,
  onFailure: (text: string) => void,
): () => void {
  let open = true;
  let pending: Promise<T>;
  try {
    pending = load();
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(
    (value) => {
      if (open) onResult(value);
    },
    (error: unknown) => {
      if (open) onFailure(errorText(error));
    },
  );
  return () => {
    open = false;
  };
}
