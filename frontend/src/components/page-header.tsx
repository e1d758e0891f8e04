// The head of a view: an optional small eyebrow, the title, one line of
// description and an optional group of action buttons on the right.
import type { ReactNode } from "react";
import "./components.css";

export interface PageHeaderProps {
  title: string;
  eyebrow?: string;
  description?: string;
  /** Buttons shown at the right end of the header. */
  actions?: ReactNode;
}

export function PageHeader({ title, eyebrow, description, actions }: PageHeaderProps) {
  return (
    <header className="page-header">
      <div className="page-header__text">
        {eyebrow ? <span className="page-header__eyebrow">{eyebrow}</span> : null}
        <h1 className="page-header__title">{title}</h1>
        {description ? <p className="page-header__description">{description}</p> : null}
      </div>
      {actions ? <div className="page-header__actions">{actions}</div> : null}
    </header>
  );
}
