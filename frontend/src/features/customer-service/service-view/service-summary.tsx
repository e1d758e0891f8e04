// The band under the view's header: how far the customer-service automation
// runs across the stores (customerServiceSummary) and three facts.
import type { AppSnapshot } from "../../../lib/snapshot/app-snapshot";
import { customerServiceSummary, summaryBandFacts } from "../summary-band";
import "./service-view.css";

export interface ServiceSummaryProps {
  snapshot: Pick<AppSnapshot, "stores" | "stats" | "conversations">;
  textAiReady: boolean;
}

export function ServiceSummary({ snapshot, textAiReady }: ServiceSummaryProps) {
  const summary = customerServiceSummary(snapshot.stores, textAiReady);
  return (
    <section className={`sv-summary sv-summary--${summary.tone}`} aria-label="AI 客服运行状态">
      <div className="sv-summary__text">
        <span className="sv-summary__title">{summary.title}</span>
        <span className="sv-summary__detail">{summary.detail}</span>
      </div>
      <dl className="sv-summary__facts">
        {summaryBandFacts(snapshot, summary).map((fact) => (
          <div key={fact.label} className="sv-summary__fact">
            <dt>{fact.label}</dt>
            <dd>{fact.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
