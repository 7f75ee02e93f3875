// The ids of the elements this panel reads.
export const IDS = [
  "chatPresetBox", "chatModelInput", "chatPromptInput", "chatSendBtn", "chatCopyBtn", "chatMemoryBtn", "chatResult",
  "chatHistoryState", "chatHistoryBox", "copyChatHistoryBtn", "clearChatHistoryBtn",
];
