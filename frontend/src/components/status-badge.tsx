// A small coloured label, e.g. a connection state or a policy's action.
import type { ReactNode } from "react";
import "./components.css";

export type StatusBadgeTone = "neutral" | "green" | "blue" | "amber" | "red";

export interface StatusBadgeProps {
  tone?: StatusBadgeTone;
  children: ReactNode;
  className?: string;
}

export function StatusBadge({ tone = "neutral", children, className }: StatusBadgeProps) {
  return (
    <span className={`status-badge status-badge--${tone}${className ? ` ${className}` : ""}`}>
      {children}
    </span>
  );
}
