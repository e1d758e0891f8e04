import { MessageCircleMore } from "lucide-react";
import { isDesktopMode } from "./lib/ipc";

// Placeholder shell: a calm start page until the workstation views are in place.
export function App() {
  const desktop = isDesktopMode();
  return (
    <main className="placeholder">
      <div className="placeholder-card">
        <span className="placeholder-mark" aria-hidden="true">
          <MessageCircleMore size={28} strokeWidth={2} />
        </span>
        <h1>Lumora 智能客服工作台</h1>
        <p>{desktop ? "已连接本机服务，工作台界面正在准备中。" : "当前在浏览器中打开，工作台界面正在准备中。"}</p>
      </div>
    </main>
  );
}
