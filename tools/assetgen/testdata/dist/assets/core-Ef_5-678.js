export const c="fixture";
