// What keeps the stores that read as running from serving anyone, in the
// words the top bar, the store badge and the overview rows put in place of
// "running well". The runtime's health says which (app/service-status.ts).

/**
 * What keeps the serving stores from serving although they read as running: the words the
 * screens put in place of "running well" (`label` after "{n} 个店铺", `topbar` before the cause)
 * and the program's own text of it (`text`, whose first clause is the cause).
 */
export interface ReceptionFault {
  label: string;
  topbar: string;
  hero: string;
  text: string;
}

/** The messages the stores' pages show cannot be stored: the database's own text. */
export function storageFault(text: string): ReceptionFault {
  return { label: "消息未能保存", topbar: "客户消息未能保存", hero: "读到的客户消息未能保存", text };
}

/**
 * The background cycle that reads the stores' pages and sends their replies ended with an
 * error, so nothing is read or answered until a run ends again; the error's own words (an
 * exception's, often in English) follow only as the detail.
 */
export function cycleFault(error: string | null | undefined): ReceptionFault {
  const detail = error ? `（出错信息：${error}）` : "";
  return {
    label: "接待已中断",
    topbar: "后台接待已中断",
    hero: "后台读取与回复已中断",
    text: `后台读取店铺消息的任务出错，新消息暂不会读取和回复；请重启程序，仍未恢复请联系技术支持${detail}`,
  };
}
