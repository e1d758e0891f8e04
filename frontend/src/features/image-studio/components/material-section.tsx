// The product file of a card: every piece of visual material gathered for
// the task, marked real or AI-made, the research note and the angles for
// which no real material was found.
import { LinkedText } from "../../../lib/linked-text";
import type { ImageStudioKnowledge } from "../api/studio-records";
import { angleLabel, materialSourceLabel, provenanceClass } from "../studio-labels";

export interface MaterialSectionProps {
  knowledge: ImageStudioKnowledge;
  missingAngles: readonly string[];
}

export function MaterialSection({ knowledge, missingAngles }: MaterialSectionProps) {
  const materials = knowledge.materials ?? [];
  const anyInferred = materials.some((material) => material.provenance === "ai_inferred");
  return (
    <details className="is-materials" open>
      <summary>
        {`商品档案：已收集 ${materials.length} 项视觉资料`}
        {anyInferred ? "（含 AI 示意图）" : "（全部为真实资料）"}
      </summary>
      <ul className="is-materials__list">
        {materials.map((material, index) => (
          <li key={index} className={`is-material is-material--${provenanceClass(material.provenance)}`}>
            <strong className="is-material__angle">{angleLabel(material.angle)}</strong>
            <span className="is-material__kind">{material.kind}</span>
            <span className="is-material__source" title={material.note ?? undefined}>
              {materialSourceLabel(material)}
            </span>
          </li>
        ))}
      </ul>
      {knowledge.researchNote ? (
        <p className="is-card__text">
          <LinkedText text={knowledge.researchNote} />
        </p>
      ) : null}
      {missingAngles.length > 0 ? (
        <p className="is-card__text is-card__text--warning">
          {`还没有真实资料的角度：${missingAngles.map(angleLabel).join("、")}（会用实拍图推导并标注为 AI 示意图）`}
        </p>
      ) : null}
    </details>
  );
}
