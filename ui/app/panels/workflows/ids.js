export const IDS = [
];
