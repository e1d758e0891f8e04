import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { beginFirstLoad } from "./app/first-load";
import "./styles.css";

// Taken by the shell's start; its answer may be in the page before React's
// first render.
beginFirstLoad();
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
