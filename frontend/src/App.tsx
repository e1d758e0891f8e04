import { AppShell } from "./app/app-shell";

// The page's root: the application shell holds the data and every view.
export function App() {
  return <AppShell />;
}
