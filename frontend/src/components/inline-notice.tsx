// A notice in the flow of the page: one text with a tone and its icon.
// Warnings usually carry a failure text, so they are announced at once.
// The text may be markup of the page's own (bold parts, a LinkedText).
import type { ReactNode } from "react";
import { CircleAlert, CircleCheck } from "lucide-react";
import "./components.css";

export type InlineNoticeTone = "success" | "info" | "warning";

export interface InlineNoticeProps {
  tone: InlineNoticeTone;
  text: ReactNode;
  className?: string;
}

export function InlineNotice({ tone, text, className }: InlineNoticeProps) {
  const Icon = tone === "success" ? CircleCheck : CircleAlert;
  return (
    <div
      className={`inline-notice inline-notice--${tone}${className ? ` ${className}` : ""}`}
      role={tone === "warning" ? "alert" : "status"}
    >
      <Icon className="inline-notice__icon" size={16} strokeWidth={2} aria-hidden="true" />
      <span className="inline-notice__text">{text}</span>
    </div>
  );
}
