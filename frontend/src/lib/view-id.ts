// The names of the shell's views. A view that sends the user to another one
// (the overview's shortcuts) names it with these; the shell owns the sidebar
// and the current view (app/navigation).
export type ViewId =
  | "overview"
  | "inbox"
  | "approvals"
  | "listing_studio"
  | "customer_tools"
  | "audit"
  | "ai_service"
  | "settings";
