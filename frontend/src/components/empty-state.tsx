// Stands in for an empty list or pane: an icon, a title and one line of text.
import type { ReactNode } from "react";
import { Inbox } from "lucide-react";
import "./components.css";

export interface EmptyStateProps {
  title: string;
  text: string;
  /** Defaults to an inbox tray. */
  icon?: ReactNode;
}

export function EmptyState({ title, text, icon }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <span className="empty-state__icon" aria-hidden="true">
        {icon ?? <Inbox size={24} strokeWidth={1.75} />}
      </span>
      <p className="empty-state__title">{title}</p>
      <p className="empty-state__text">{text}</p>
    </div>
  );
}
