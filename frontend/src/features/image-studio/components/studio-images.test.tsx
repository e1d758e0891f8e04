// A set image's warning shows on its own tile, not only on the sample's.
import { renderToStaticMarkup } from "react-dom/server";
import { expect, it } from "vitest";
import { StudioImages } from "./studio-images";

it("shows a set image's text warning on its tile", () => {
  const warning = "模型底图可能残留文字，建议重新生成这张";
  const html = renderToStaticMarkup(
    <StudioImages
      productName="保温杯"
      sample={{ kind: "main", index: 1, outputPath: "/a/main-01.png", quality: "本地排版中文完成" }}
      assets={[
        { kind: "scene", index: 2, outputPath: "/a/scene-02.png", quality: `本地排版中文完成；尺寸 800x800；注意：${warning}` },
        { kind: "selling", index: 3, outputPath: "/a/selling-03.png", quality: "本地排版中文完成；尺寸 800x800" },
      ]}
      onDownload={() => undefined}
    />,
  );
  const tiles = html.split('<li class="is-tile"').slice(1);
  expect(tiles).toHaveLength(2);
  expect(tiles[0]).toContain(`注意：${warning}`);
  expect(tiles[1]).not.toContain("注意：");
});
