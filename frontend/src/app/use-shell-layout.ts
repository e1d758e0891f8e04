// The shell's layout state: the compact sidebar, the drawer of the narrow
// layout and whether the window is narrow (the media query below).
import { useCallback, useEffect, useState } from "react";

const kNarrowQuery = "(max-width: 980px)";

function matchesNarrow(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(kNarrowQuery).matches;
}

export interface ShellLayout {
  compact: boolean;
  narrow: boolean;
  sidebarOpen: boolean;
  toggleCompact(): void;
  setSidebarOpen(open: boolean): void;
}

export function useShellLayout(): ShellLayout {
  const [compact, setCompact] = useState(false);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [narrow, setNarrow] = useState(matchesNarrow);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(kNarrowQuery);
    const follow = () => setNarrow(query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  const toggleCompact = useCallback(() => setCompact((value) => !value), []);
  return { compact, narrow, sidebarOpen, toggleCompact, setSidebarOpen };
}
