// The AI role profile as the role dialog edits it: one profile for every
// store, whose three lists are edited as one text each, one entry per line.
export type ServiceStyle = "professional" | "friendly" | "sales";
export type ReplyLength = "concise" | "balanced" | "detailed";
export type EmojiPolicy = "none" | "gentle";

export interface StoreCustomerProfile {
  storeId: string;
  storeName: string;
  serviceName: string;
  serviceStyle: ServiceStyle | (string & {});
  replyLength: ReplyLength | (string & {});
  emojiPolicy: EmojiPolicy | (string & {});
  customerAddress: string;
  customRules: string[];
  servicePrinciples: string[];
  prohibitedPromises: string[];
}

/** The three list texts of the form. */
export interface RoleListTexts {
  customRules: string;
  servicePrinciples: string;
  prohibitedPromises: string;
}

/** A list as its text area shows it. */
export function linesText(list: readonly string[] | null | undefined): string {
  return (list ?? []).join("\n");
}

/** A text area's entries: split at LF or CR LF, each trimmed, blank ones dropped. */
export function textLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function listTextsOf(profile: StoreCustomerProfile): RoleListTexts {
  return {
    customRules: linesText(profile.customRules),
    servicePrinciples: linesText(profile.servicePrinciples),
    prohibitedPromises: linesText(profile.prohibitedPromises),
  };
}

/** The profile that is saved: the edited fields, the name trimmed, the lists from their texts. */
export function profileForSave(profile: StoreCustomerProfile, texts: RoleListTexts): StoreCustomerProfile {
  return {
    ...profile,
    serviceName: profile.serviceName.trim(),
    customRules: textLines(texts.customRules),
    servicePrinciples: textLines(texts.servicePrinciples),
    prohibitedPromises: textLines(texts.prohibitedPromises),
  };
}

export function canSaveRoleProfile(profile: StoreCustomerProfile | null, loading: boolean, saving: boolean): boolean {
  return profile !== null && profile.serviceName.trim() !== "" && !loading && !saving;
}

export const kServiceStyles: readonly { value: ServiceStyle; label: string; hint: string }[] = [
  { value: "professional", label: "专业严谨", hint: "准确、克制，适合药店和专业服务" },
  { value: "friendly", label: "亲切耐心", hint: "自然、温和，适合大多数零售店铺" },
  { value: "sales", label: "热情推荐", hint: "主动消除顾虑并轻度推进成交" },
];

export const kReplyLengths: readonly { value: ReplyLength; label: string }[] = [
  { value: "concise", label: "简洁（推荐）" },
  { value: "balanced", label: "适中" },
  { value: "detailed", label: "详细" },
];

export const kEmojiPolicies: readonly { value: EmojiPolicy; label: string }[] = [
  { value: "none", label: "不使用表情" },
  { value: "gentle", label: "适度使用" },
];
