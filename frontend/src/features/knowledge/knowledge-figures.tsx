// The band of figures at the head of a knowledge panel: each figure its
// number over its caption, the captions telling them apart.

export interface KnowledgeFiguresProps {
  figures: ReadonlyArray<readonly [value: number, label: string]>;
  /** Three figures to a row instead of four. */
  threeColumns?: boolean;
}

export function KnowledgeFigures({ figures, threeColumns = false }: KnowledgeFiguresProps) {
  return (
    <div className={threeColumns ? "kn-figures kn-figures--three" : "kn-figures"}>
      {figures.map(([value, label]) => (
        <div key={label} className="kn-figure">
          <strong>{value}</strong>
          <span>{label}</span>
        </div>
      ))}
    </div>
  );
}
