import { describe, expect, it } from "vitest";
import { playChime, type ChimeAudioContext } from "./chime";
import { SensitiveWordAlert, notifyIfGranted, sensitiveKeywords, type NotificationFacility } from "./sensitive-word-alert";

type Message = { id: string; conversation_id: string; role: string; text: string };

function snapshot(messages: Message[], keywords = "退款，投诉", enabled = true) {
  return {
    messages,
    conversations: [
      { id: "c1", customer_name: "林女士" },
      { id: "c2", customer_name: "" },
    ],
    settings: { sensitive_alert_enabled: enabled, sensitive_alert_keywords: keywords },
  } as never;
}

function recordingAlert() {
  const events: string[] = [];
  const alert = new SensitiveWordAlert({
    playChime: () => void events.push("chime"),
    showToast: (text, tone) => void events.push(`${tone}:${text}`),
    notify: (title, body) => void events.push(`notify:${title}:${body}`),
  });
  return { alert, events };
}

const msg = (id: string, text: string, role = "customer", conversation = "c1"): Message => ({ id, conversation_id: conversation, role, text });

describe("sensitive-word keywords", () => {
  it("splits at full-width and ASCII commas, bars and line feeds, trimming and dropping blanks", () => {
    const cases: Array<[string | null, string[]]> = [
      ["退款，投诉,发票|差评\n赔偿", ["退款", "投诉", "发票", "差评", "赔偿"]],
      ["  退款 ， ,| \r\n 投诉  ", ["退款", "投诉"]],
      ["", []],
      [null, []],
      ["退款;投诉", ["退款;投诉"]],
    ];
    for (const [text, words] of cases) expect(sensitiveKeywords(text), String(text)).toEqual(words);
  });
});

describe("sensitive-word alert", () => {
  it("never alerts on the first snapshot, then alerts on a later new message", () => {
    const { alert, events } = recordingAlert();
    expect(alert.observe(snapshot([msg("m1", "我要退款")]))).toBeNull();
    expect(alert.observe(snapshot([msg("m1", "我要退款")]))).toBeNull();
    expect(events).toEqual([]);

    expect(alert.observe(snapshot([msg("m1", "我要退款"), msg("m2", "不行就投诉你们")]))).toMatchObject({ keyword: "投诉" });
    expect(events).toEqual(["chime", "info:敏感词提醒：林女士 提到“投诉”", "notify:Lumora敏感词提醒:林女士 提到“投诉”"]);
  });

  it("works with the snapshot's newest few: a message sliding out is neither missed nor raised again", () => {
    const { alert, events } = recordingAlert();
    alert.observe(snapshot([msg("m1", "我要退款"), msg("m2", "在吗"), msg("m3", "好的")]));
    expect(alert.observe(snapshot([msg("m2", "在吗"), msg("m3", "好的"), msg("m4", "那我投诉")]))).toMatchObject({ messageId: "m4" });
    expect(alert.observe(snapshot([msg("m3", "好的"), msg("m4", "那我投诉"), msg("m5", "嗯")]))).toBeNull();
    expect(events.filter((event) => event.startsWith("info:"))).toEqual(["info:敏感词提醒：林女士 提到“投诉”"]);
  });

  it("raises one alert per change, for the first matching buyer message and its first listed keyword", () => {
    const { alert, events } = recordingAlert();
    alert.observe(snapshot([]));
    const raised = alert.observe(
      snapshot([
        msg("a1", "退款已经帮您申请", "assistant"),
        msg("m1", "你好"),
        msg("m2", "先投诉再退款", "customer", "c2"),
        msg("m3", "我要退款"),
      ]),
    );
    expect(raised).toEqual({ messageId: "m2", keyword: "退款", text: "顾客 提到“退款”" });
    expect(events.filter((event) => event.startsWith("info:"))).toEqual(["info:敏感词提醒：顾客 提到“退款”"]);
  });

  it("stays quiet when switched off or without keywords, and does not alert on those messages later", () => {
    const { alert, events } = recordingAlert();
    alert.observe(snapshot([]));
    alert.observe(snapshot([msg("m1", "我要退款")], "退款", false));
    alert.observe(snapshot([msg("m1", "我要退款"), msg("m2", "投诉")], " ， | "));
    alert.observe(snapshot([msg("m1", "我要退款"), msg("m2", "投诉")], "退款，投诉", true));
    expect(events).toEqual([]);
  });

  it("checks the messages that arrived beside the snapshot, once each", () => {
    // Three buyer messages between polls: the snapshot lists the newest two.
    const { alert, events } = recordingAlert();
    alert.observe(snapshot([msg("m0", "你好")]));
    const arrived = [msg("m1", "我要退款"), msg("m2", "在吗"), msg("m3", "快点")] as never[];
    expect(alert.observe(snapshot([msg("m2", "在吗"), msg("m3", "快点")]), arrived)).toMatchObject({ messageId: "m1", keyword: "退款" });
    expect(alert.observe(snapshot([msg("m2", "在吗"), msg("m3", "快点")]), arrived)).toBeNull();
    expect(events.filter((event) => event.startsWith("info:"))).toEqual(["info:敏感词提醒：林女士 提到“退款”"]);
  });

  it("finds a word the screen shows although marks hide it from a plain search", () => {
    // The last one is the word as stored, which the screen turns round.
    const shownAsRefund = ["\u202e款退要我", "你好\u202e款退要我\u202c。", "我要退\u200b款", "退\ufeff款", "退\u00ad\u2060款", "\u202e退款"];
    for (const [index, text] of shownAsRefund.entries()) {
      const { alert } = recordingAlert();
      alert.observe(snapshot([]));
      expect(alert.observe(snapshot([msg(`m${index}`, text)])), JSON.stringify(text)).toMatchObject({ keyword: "退款" });
    }
  });

  it("names the buyer 顾客 when the conversation is unknown", () => {
    const { alert } = recordingAlert();
    alert.observe(snapshot([]));
    expect(alert.observe(snapshot([msg("m1", "退款", "customer", "c-missing")]))?.text).toBe("顾客 提到“退款”");
  });

  it("keeps the toast when the chime or the notification fails", () => {
    const shown: string[] = [];
    const alert = new SensitiveWordAlert({
      playChime: () => {
        throw new Error("no audio");
      },
      showToast: (text) => void shown.push(text),
      notify: () => {
        throw new Error("denied");
      },
    });
    alert.observe(snapshot([]));
    alert.observe(snapshot([msg("m1", "退款")]));
    expect(shown).toEqual(["敏感词提醒：林女士 提到“退款”"]);
  });
});

describe("system notification", () => {
  function facility(permission: string, fail = false) {
    const shown: Array<[string, unknown]> = [];
    const Fake = function (this: unknown, title: string, options?: unknown) {
      if (fail) throw new Error("blocked");
      shown.push([title, options]);
    } as unknown as NotificationFacility;
    Object.defineProperty(Fake, "permission", { value: permission });
    return { Fake, shown };
  }

  it("shows only with a permission granted before, and never asks", () => {
    const granted = facility("granted");
    expect(notifyIfGranted("Lumora敏感词提醒", "林女士 提到“退款”", granted.Fake)).toBe(true);
    expect(granted.shown).toEqual([["Lumora敏感词提醒", { body: "林女士 提到“退款”" }]]);
    for (const permission of ["default", "denied"]) {
      const other = facility(permission);
      expect(notifyIfGranted("t", "b", other.Fake)).toBe(false);
      expect(other.shown).toEqual([]);
    }
    expect(notifyIfGranted("t", "b", facility("granted", true).Fake)).toBe(false);
    expect(notifyIfGranted("t", "b", undefined)).toBe(false);
  });
});

describe("chime", () => {
  function spyContext(resume: () => Promise<void> = async () => {}) {
    const log: string[] = [];
    const context: ChimeAudioContext = {
      currentTime: 10,
      destination: "speakers",
      resume: async () => {
        log.push("resume");
        await resume();
      },
      close: async () => void log.push("close"),
      createOscillator: () => {
        const oscillator = {
          type: "",
          frequency: { value: 0 },
          connect: () => undefined,
          start: (when: number) => void log.push(`start ${oscillator.type} ${oscillator.frequency.value} @${when.toFixed(2)}`),
          stop: (when: number) => void log.push(`stop @${when.toFixed(2)}`),
        };
        return oscillator;
      },
      createGain: () => ({
        gain: {
          setValueAtTime: (value: number, time: number) => void log.push(`gain ${value} @${time.toFixed(2)}`),
          exponentialRampToValueAtTime: (value: number, time: number) => void log.push(`ramp ${value} @${time.toFixed(2)}`),
        },
        connect: (target: unknown) => void log.push(`to ${String(target)}`),
      }),
    };
    return { context, log };
  }

  it("plays 880 Hz then 1175 Hz with the short swell, and closes the context 650 ms after resuming", async () => {
    const { context, log } = spyContext();
    const timers: Array<[() => void, number]> = [];
    await playChime(() => context, { setTimeout: (callback, ms) => timers.push([callback, ms]) });
    expect(log).toEqual([
      "resume",
      "gain 0.0001 @10.00",
      "ramp 0.16 @10.02",
      "ramp 0.0001 @10.16",
      "to speakers",
      "start sine 880 @10.00",
      "stop @10.18",
      "gain 0.0001 @10.20",
      "ramp 0.16 @10.22",
      "ramp 0.0001 @10.36",
      "to speakers",
      "start sine 1175 @10.20",
      "stop @10.38",
    ]);
    expect(timers.map(([, ms]) => ms)).toEqual([650]);
    timers[0][0]();
    await Promise.resolve();
    expect(log[log.length - 1]).toBe("close");
  });

  it("ignores a page without audio and a context that refuses to start", async () => {
    await expect(playChime(null)).resolves.toBeUndefined();
    await expect(
      playChime(() => {
        throw new Error("no device");
      }),
    ).resolves.toBeUndefined();
    const { context, log } = spyContext(() => Promise.reject(new Error("not allowed")));
    await expect(playChime(() => context, { setTimeout: () => 0 })).resolves.toBeUndefined();
    expect(log).toEqual(["resume"]);
  });
});
