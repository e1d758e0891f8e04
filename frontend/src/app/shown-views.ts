// The views beyond the first screen (the overview), each loaded the first
// time it is shown: the build makes every one a script of its own, with its
// style sheet, and the program serves them from memory on its own origin
// like the page's main script. A view that was loaded once stays loaded.
import { lazy } from "react";

export const CustomerServiceView = lazy(() =>
  import("../features/customer-service/service-view/customer-service-view").then((module) => ({ default: module.CustomerServiceView })),
);
export const ApprovalsView = lazy(() =>
  import("../features/approvals/approvals-view").then((module) => ({ default: module.ApprovalsView })),
);
export const AiServiceView = lazy(() =>
  import("../features/ai-service/ai-service-view").then((module) => ({ default: module.AiServiceView })),
);
export const CustomerToolsView = lazy(() =>
  import("../features/knowledge/customer-tools-view").then((module) => ({ default: module.CustomerToolsView })),
);
export const BusinessRecordsView = lazy(() =>
  import("../features/records/business-records-view").then((module) => ({ default: module.BusinessRecordsView })),
);
export const SettingsView = lazy(() =>
  import("../features/settings/settings-view").then((module) => ({ default: module.SettingsView })),
);
export const ImageStudioView = lazy(() =>
  import("../features/image-studio/components/image-studio-view").then((module) => ({ default: module.ImageStudioView })),
);
