// An icon-only button; its label is both the accessible name and the tooltip.
import type { MouseEvent, ReactNode } from "react";
import "./components.css";

export type IconButtonTone = "default" | "primary" | "danger";

export interface IconButtonProps {
  label: string;
  icon: ReactNode;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  tone?: IconButtonTone;
  disabled?: boolean;
  type?: "button" | "submit";
  className?: string;
}

export function IconButton({ label, icon, onClick, tone = "default", disabled = false, type = "button", className }: IconButtonProps) {
  return (
    <button
      type={type}
      className={`icon-button icon-button--${tone}${className ? ` ${className}` : ""}`}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      <span className="icon-button__icon" aria-hidden="true">
        {icon}
      </span>
    </button>
  );
}
