// The image studio ("商品图生成器"): the seller starts a task from one photo
// or from the product's name, checks the recognised facts, and the view runs
// research, planning and generation of the whole set by itself. Every task
// is a card with its facts, plan, cost route, material and images. The view
// keeps no task data of its own: each step ends with a read of the list.
import { PackageOpen } from "lucide-react";
import { EmptyState } from "../../../components/empty-state";
import { InlineNotice } from "../../../components/inline-notice";
import { PageHeader } from "../../../components/page-header";
import { LinkedText } from "../../../lib/linked-text";
import type { ImageStudioCostHint } from "../api/studio-records";
import { useStudioFlows } from "../hooks/use-studio-flows";
import { listingDraftsAwaitingReview } from "../listing-review";
import { costNotice, visibleTasks } from "../studio-rules";
import { FactsDialog } from "./facts-dialog";
import { ReviewDrafts } from "./review-drafts";
import { StartPanel } from "./start-panel";
import { TaskCard } from "./task-card";
import "../image-studio.css";

export interface ImageStudioViewProps {
  /** Whether a vision and image model has been set up (`settings.has_media_api_key`). */
  hasMediaApiKey: boolean;
  /** False in the browser demo: nothing here can run there. */
  desktop: boolean;
  /** The shell's toast, for a saved download. */
  showToast?: (text: string) => void;
  /** The operations snapshot's listing drafts: those waiting for review are listed, as the badge counts them. */
  listingDrafts?: readonly unknown[];
}

function CostNotice({ hint }: { hint: ImageStudioCostHint }) {
  const notice = costNotice(hint);
  const text = notice.parts.map((part, index) =>
    part.strong ? <strong key={index}>{part.text}</strong> : <LinkedText key={index} text={part.text} />,
  );
  return <InlineNotice tone={notice.tone} text={text} className="is-cost" />;
}

export function ImageStudioView({ hasMediaApiKey, desktop, showToast, listingDrafts }: ImageStudioViewProps) {
  const studio = useStudioFlows({ showToast });
  const shown = visibleTasks(studio.tasks);
  // The browser demo has no task list to read (its emulator answers none of
  // the studio's commands): its list is the empty one, never "unread".
  const listRead = studio.read || !desktop;
  const firstHint = studio.hints.values().next().value as ImageStudioCostHint | undefined;
  const cardsBusy = studio.busy !== null;
  return (
    <section className="image-studio">
      <PageHeader
        title="商品套图工作台"
        description="上传一张商品图（或者只填商品名和品牌型号），确认软件识别出的资料，剩下的整套图自动做完，不用再一步步点。"
      />
      <StartPanel
        form={studio.form}
        busyKeys={studio.busyKeys}
        desktop={desktop}
        onStartFromPhoto={() => void studio.startFromPhoto()}
        onStartWithoutPhoto={() => void studio.startWithoutPhoto()}
        onPickExtraPhoto={(angle) => void studio.pickExtraPhoto(angle)}
      />
      {hasMediaApiKey ? null : <InlineNotice tone="warning" text="尚未配置并测试视觉/生图模型，图片识别会停在受阻状态。" />}
      {firstHint ? <CostNotice hint={firstHint} /> : null}
      {studio.error ? <InlineNotice tone="warning" text={studio.error} className="is-error" /> : null}

      <ReviewDrafts drafts={listingDraftsAwaitingReview(listingDrafts)} />

      <section className="is-list" aria-labelledby="is-list-title">
        <h2 className="is-list__title" id="is-list-title">
          商品套图任务
        </h2>
        {shown.length === 0 && !listRead && studio.readFailure !== null ? (
          <p className="is-card__text is-card__text--warning" role="alert">
            商品任务列表读取失败：{studio.readFailure}
          </p>
        ) : shown.length === 0 && !listRead ? (
          <p className="is-card__text" role="status">
            正在读取商品任务…
          </p>
        ) : shown.length === 0 ? (
          <EmptyState icon={<PackageOpen size={24} strokeWidth={1.75} />} title="还没有商品任务" text="先新建一个任务，上传商品图后开始分析。" />
        ) : (
          shown.map((task) => (
            <TaskCard
              key={task.id}
              task={task}
              hint={studio.hints.get(task.id)}
              running={studio.runningId === task.id}
              progress={studio.progress}
              busy={cardsBusy}
              reference={studio.references[task.id]}
              onReferenceChange={(change) => studio.setReference(task.id, change)}
              onAddReference={() => void studio.addReference(task.id)}
              onOpenFacts={() => studio.openFacts(task)}
              onGenerate={() => void studio.generateSet(task.id)}
              onRedo={() => void studio.redoSet(task.id)}
              onDelete={() => void studio.deleteTask(task.id)}
              onDownload={(path, saveName) => void studio.download(path, saveName)}
            />
          ))
        )}
      </section>

      {studio.dialog ? (
        <FactsDialog
          key={studio.dialog.taskId}
          facts={studio.dialog.facts}
          error={studio.error}
          busy={cardsBusy}
          onCancel={studio.closeFacts}
          onConfirm={(facts) => void studio.confirmFacts(facts)}
        />
      ) : null}
    </section>
  );
}
