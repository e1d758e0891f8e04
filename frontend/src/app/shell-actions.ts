// The shell's own actions beside the features' (features/X/api): the
// sensitive-word alert over every new snapshot and the installable update
// shown in the top bar.
export { createPageSensitiveWordAlert, SensitiveWordAlert } from "./shell-actions/sensitive-word-alert";
export { browserDemoUpdateStatus, installableVersion } from "../features/settings/api/software-update";
