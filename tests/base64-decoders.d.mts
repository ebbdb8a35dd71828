export function watchBase64Decoders(texts: string[]): string;
export const ENGINE_DECODER: string;
