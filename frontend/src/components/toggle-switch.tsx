// A labelled on/off switch. It is a native checkbox underneath (role
// "switch"), so Space toggles it and forms and screen readers treat it as one.
// The switch shows `checked` as given: the owner decides what is stored.
import type { ChangeEvent } from "react";
import "./components.css";

export interface ToggleSwitchProps {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  /** Keeps the label as the accessible name only, without showing it. */
  hideLabel?: boolean;
  className?: string;
}

export function ToggleSwitch({ label, checked, onChange, disabled = false, hideLabel = false, className }: ToggleSwitchProps) {
  return (
    <label
      className={`toggle-switch${checked ? " toggle-switch--on" : ""}${disabled ? " toggle-switch--disabled" : ""}${className ? ` ${className}` : ""}`}
    >
      <input
        type="checkbox"
        role="switch"
        className="toggle-switch__input"
        checked={checked}
        disabled={disabled}
        aria-checked={checked}
        onChange={(event: ChangeEvent<HTMLInputElement>) => onChange(event.target.checked)}
      />
      <span className="toggle-switch__track" aria-hidden="true">
        <span className="toggle-switch__thumb" />
      </span>
      <span className={hideLabel ? "visually-hidden" : "toggle-switch__label"}>{label}</span>
    </label>
  );
}
